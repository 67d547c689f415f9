/*
 * Times how long a movie takes to open, demux, decode, seek in or simply download, so that two
 * ways of fetching the same bytes can be compared. The player measurements start the clock,
 * construct an Input and then work on its AVFormatContext, whichever client feeds it. Input
 * reports a failed open through error(), which has to be checked before fmt() is used. The two
 * download functions leave libavformat out. A measurement that fails is reported as -1 instead of
 * a partial time.
 */
#include "playback.h"

#include <curl/curl.h>

#include <random>
#include <vector>

#include "measure.h"
#include "media_walk.h"

Input::Input(const Movie &m, bool adapter)
{
    if (adapter) {
        engine_ = tavrik_curl_create(nullptr);
        s_ = engine_ ? kolv_session_new(tavrik_curl_http(engine_)) : nullptr;
        if (!s_ || kolv_session_set_server(s_, m.base_url.c_str()) != KOLV_OK) {
            error_ = "session";
            return;
        }
        int err = 0;
        pb_ = kolv_avio_open(s_, m.path.c_str(), nullptr, m.buffer, &err);
        if (!pb_) {
            error_ = std::string("kolv_avio_open: ") + kolv_session_error(s_);
            return;
        }
    }
    // pb_ is still null without the adapter, so the same call serves both kinds of input.
    int rc = media_open(&fmt_, m.url.c_str(), pb_);
    if (rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        error_ = std::string("open: ") + av_make_error_string(text, sizeof text, rc);
    }
}

// The order matters: the format context reads through pb_, pb_ through the session, and the
// session through the engine, so each goes before what it depends on.
Input::~Input()
{
    avformat_close_input(&fmt_);
    kolv_avio_close(&pb_);
    kolv_session_free(s_);
    tavrik_curl_destroy(engine_);
}

double demux_seconds(const Movie &m, bool adapter, double seconds)
{
    double t0 = wall_seconds();
    Input in(m, adapter);
    if (!in.error().empty())
        return -1;
    AVPacket *pkt = av_packet_alloc();
    bool ok = false;
    while (av_read_frame(in.fmt(), pkt) >= 0) {
        const AVStream *st = in.fmt()->streams[pkt->stream_index];
        // A packet without a timestamp counts as 0, so it cannot end a run with a positive limit.
        // Otherwise pts 180000 at a time base of 1/90000 gives 2.0 s.
        double at = pkt->pts == AV_NOPTS_VALUE ? 0 : pkt->pts * av_q2d(st->time_base);
        av_packet_unref(pkt);
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && at >= seconds) {
            ok = true;
            break;
        }
    }
    av_packet_free(&pkt);
    // A movie that ends before a video packet reaches the limit gives -1.
    return ok ? wall_seconds() - t0 : -1;
}

double decode_with_seeks(const Movie &m, bool adapter)
{
    double t0 = wall_seconds();
    Input in(m, adapter);
    media_count count;
    if (!in.error().empty() || media_decode_all(in.fmt(), &count) < 0)
        return -1;
    double duration = (double)in.fmt()->duration / AV_TIME_BASE;
    // The places are fifths of the duration: 100 s gives 20, 40, 60 and 80.
    for (int i = 1; i <= 4; i++)
        if (media_seek_and_decode(in.fmt(), duration * i / 5) < 0)
            return -1;
    return wall_seconds() - t0;
}

Startup startup_and_seeks(const Movie &m, bool adapter)
{
    Startup r;
    double t0 = wall_seconds();
    Input in(m, adapter);
    if (!in.error().empty() || media_seek_and_decode(in.fmt(), 0) < 0)
        return r;
    r.first_frame = wall_seconds() - t0;
    double duration = (double)in.fmt()->duration / AV_TIME_BASE;
    // The constant seed gives both kinds of input the same ten places for the same duration.
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> at(0, duration - 1);
    double t1 = wall_seconds();
    for (int i = 0; i < 10; i++)
        if (media_seek_and_decode(in.fmt(), at(rng)) < 0)
            return r;
    r.seeks = wall_seconds() - t1;
    return r;
}

double reader_sequential(const Movie &m, long long bytes)
{
    double t0 = wall_seconds();
    tavrik_curl *engine = tavrik_curl_create(nullptr);
    kolv_session *s = engine ? kolv_session_new(tavrik_curl_http(engine)) : nullptr;
    if (!s || kolv_session_set_server(s, m.base_url.c_str()) != KOLV_OK)
        return -1;
    kolv_reader *r = kolv_reader_open(s, m.path.c_str(), nullptr);
    if (r && m.buffer)
        kolv_reader_set_buffer(r, m.buffer);
    std::vector<char> buf(256 * 1024);
    long long done = 0;
    size_t got = 0;
    // A successful read of 0 bytes ends the loop too. The last read may overshoot: for 1000000
    // bytes, four full reads bring 1048576.
    while (r && done < bytes && kolv_reader_read(r, buf.data(), buf.size(), &got) == KOLV_OK && got)
        done += (long long)got;
    double t = wall_seconds() - t0;
    kolv_reader_close(r);
    kolv_session_free(s);
    tavrik_curl_destroy(engine);
    return done >= bytes ? t : -1;
}

namespace {
size_t discard(char *, size_t size, size_t n, void *counted)
{
    *static_cast<long long *>(counted) += (long long)(size * n);
    // libcurl aborts the transfer if the callback returns anything but the size it was handed.
    return size * n;
}
}  // namespace

double curl_get(const Movie &m, long long bytes)
{
    double t0 = wall_seconds();
    CURL *h = curl_easy_init();
    long long got = 0;
    // Both ends of a range are inclusive: 1024 bytes are "0-1023". The check of got below turns
    // down a body of any other length.
    std::string range = "0-" + std::to_string(bytes - 1);
    curl_easy_setopt(h, CURLOPT_URL, m.url.c_str());
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    return rc == CURLE_OK && got == bytes ? wall_seconds() - t0 : -1;
}
