/* Plays a media file of a WebDAV server without showing it: opens it with
 * libavformat through the adapter (kolv_avio.h) on a session of its own,
 * prints what it holds, decodes it to the end, then seeks to a few places
 * and decodes there.
 *
 *   kolv-avio-play SERVER_URL PATH [CA_FILE]
 *
 * Credentials come from KOLV_USER and KOLV_PASSWORD, when set. */
#include <stdio.h>
#include <stdlib.h>

#include <libavformat/avformat.h>

#include "kolv.h"
#include "kolv_avio.h"
#include "media_walk.h"
#include "tavrik_curl.h"

static kolv_session *g_session;

static int fail(const char *what, int rc)
{
    char text[AV_ERROR_MAX_STRING_SIZE];
    fprintf(stderr, "kolv-avio-play: %s: %s\n", what,
            rc ? av_make_error_string(text, sizeof text, rc) : kolv_session_error(g_session));
    return 1;
}

static int play(const char *path)
{
    int rc = 0, i;
    AVIOContext *pb = kolv_avio_open(g_session, path, NULL, 0, &rc);
    AVFormatContext *fmt = NULL;
    media_count count;
    double duration, at;
    if (!pb)
        return fail(path, 0);
    rc = media_open(&fmt, path, pb);
    if (rc < 0) {
        kolv_avio_close(&pb);
        return fail("open", rc);
    }
    duration = fmt->duration > 0 ? (double)fmt->duration / AV_TIME_BASE : 0;
    printf("%s: %s, %u streams, %.2f s, %lld bytes\n", path, fmt->iformat->name, fmt->nb_streams,
           duration, kolv_reader_size(kolv_avio_reader(pb)));
    rc = media_decode_all(fmt, &count);
    if (rc < 0)
        goto out;
    printf("decoded %lld packets, %lld frames\n", (long long)count.packets,
           (long long)count.frames);
    for (i = 1; i <= 4 && rc == 0; i++) {
        at = duration * i / 5;
        rc = media_seek_and_decode(fmt, at);
        if (rc == 0)
            printf("seek to %.2f s: decoded\n", at);
    }
    printf("%lu ranged reads\n", kolv_reader_requests(kolv_avio_reader(pb)));
out:
    avformat_close_input(&fmt);
    kolv_avio_close(&pb);
    return rc < 0 ? fail("decode", rc) : 0;
}

int main(int argc, char **argv)
{
    tavrik_curl_config cfg;
    tavrik_curl *engine;
    const char *user = getenv("KOLV_USER");
    int rc;
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: kolv-avio-play SERVER_URL PATH [CA_FILE]\n");
        return 2;
    }
    tavrik_curl_config_init(&cfg);
    cfg.ca_file = argc == 4 ? argv[3] : NULL;
    engine = tavrik_curl_create(&cfg);
    if (!engine) {
        fprintf(stderr, "kolv-avio-play: the curl engine could not be created\n");
        return 1;
    }
    g_session = kolv_session_new(tavrik_curl_http(engine));
    if (!g_session) {
        rc = 1;
        fprintf(stderr, "kolv-avio-play: no memory for a session\n");
    } else if (kolv_session_set_server(g_session, argv[1]) != KOLV_OK ||
               (user && kolv_session_set_credentials(g_session, user, getenv("KOLV_PASSWORD")) !=
                            KOLV_OK)) {
        rc = fail("configuration", 0);
    } else {
        rc = play(argv[2]);
    }
    kolv_session_free(g_session); /* before the engine it uses */
    tavrik_curl_destroy(engine);
    return rc;
}
