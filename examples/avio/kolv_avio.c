/*
 * Keeps the path, size and offset in one heap record that libavformat passes back to the callbacks
 * as their opaque pointer. kolv_avio_open fills it after a stat; from then on seek changes only
 * the offset, and read_packet fetches from there and advances it by the bytes it copied.
 */
#include "kolv_avio.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <libavutil/error.h>
#include <libavutil/mem.h>

#include "kolv.h"

enum { DEFAULT_WINDOW = 256 * 1024, MAX_WINDOW = 16 * 1024 * 1024 };

typedef struct source {
    char *path;
    int64_t size;  /* -1: unknown, reads go on until the server has no more */
    int64_t pos;
    int64_t reads;
} source;

static int read_packet(void *opaque, uint8_t *buf, int buf_size)
{
    source *s = opaque;
    int64_t want = buf_size;
    size_t got = 0;
    const unsigned char *data;
    if (s->size >= 0) {
        if (s->pos >= s->size)
            return AVERROR_EOF;
        /* Near the end the request shrinks to what is left: size 10, pos 8 and a 4096-byte buffer
           give want 2, so the inclusive range below is 8 to 9. */
        if (want > s->size - s->pos)
            want = s->size - s->pos;
    }
    s->reads++;
    if (kolv_download_range(s->path, s->pos, s->pos + want - 1) != KOLV_OK)
        return AVERROR(EIO);
    data = kolv_data(&got);
    if (got == 0)
        return AVERROR_EOF;
    if (got > (size_t)want) /* never more than asked, whatever the server sent */
        got = (size_t)want;
    memcpy(buf, data, got);
    s->pos += (int64_t)got;
    return (int)got;
}

static int64_t seek(void *opaque, int64_t offset, int whence)
{
    source *s = opaque;
    int64_t base;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return s->size >= 0 ? s->size : AVERROR(ENOSYS);
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = s->pos; break;
    case SEEK_END:
        if (s->size < 0)
            return AVERROR(ENOSYS);
        base = s->size;
        break;
    default: return AVERROR(EINVAL);
    }
    /* base is never negative, so testing by the sign of offset keeps both checks from overflowing.
       An offset past the end is accepted; with a known size the next read then reports
       AVERROR_EOF. */
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset))
        return AVERROR(EINVAL);
    s->pos = base + offset;
    return s->pos;
}

AVIOContext *kolv_avio_open(const char *path, int window)
{
    source *s;
    unsigned char *buf;
    AVIOContext *ctx;
    if (window <= 0)
        window = DEFAULT_WINDOW;
    if (window > MAX_WINDOW)
        window = MAX_WINDOW;
    if (kolv_stat(path) != KOLV_OK || kolv_item_count() != 1 || kolv_item_is_collection(0))
        return NULL;
    s = calloc(1, sizeof *s);
    buf = av_malloc((size_t)window);
    /* calloc left path NULL, so the clean-up works whichever allocation failed. */
    if (!s || !buf || !(s->path = strdup(path))) {
        free(s ? s->path : NULL);
        free(s);
        av_free(buf);
        return NULL;
    }
    s->size = kolv_item_content_length(0);
    ctx = avio_alloc_context(buf, window, 0, s, read_packet, NULL, seek);
    if (!ctx) {
        free(s->path);
        free(s);
        av_free(buf);
        return NULL;
    }
    return ctx;
}

void kolv_avio_close(AVIOContext **ctx)
{
    source *s;
    if (!ctx || !*ctx)
        return;
    s = (*ctx)->opaque;
    /* libavformat may have replaced the buffer since the open, so the one freed is the context's
       current one. */
    av_freep(&(*ctx)->buffer);
    avio_context_free(ctx);
    free(s->path);
    free(s);
}

int64_t kolv_avio_size(AVIOContext *ctx) { return ((source *)ctx->opaque)->size; }

int64_t kolv_avio_reads(AVIOContext *ctx) { return ((source *)ctx->opaque)->reads; }
