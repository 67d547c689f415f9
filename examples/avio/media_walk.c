/*
 * Packets go from the demuxer to the decoder at the same stream index, and drain counts the frames
 * that come back. media_open must succeed first; both decoding functions then work on its context
 * with decoders they open and close themselves, so no decoder state passes between calls. The read
 * position does carry over.
 */
#include "media_walk.h"

#include <libavcodec/avcodec.h>

int media_open(AVFormatContext **fmt, const char *url, AVIOContext *pb)
{
    int rc;
    *fmt = avformat_alloc_context();
    if (!*fmt)
        return AVERROR(ENOMEM);
    /* Set before the open, which already reads through pb. The flag also keeps
       avformat_close_input from closing pb, so that stays with the caller. */
    if (pb) {
        (*fmt)->pb = pb;
        (*fmt)->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    rc = avformat_open_input(fmt, url, NULL, NULL);
    if (rc < 0)
        return rc; /* avformat_open_input freed *fmt */
    return avformat_find_stream_info(*fmt, NULL);
}

/* One decoder per stream that has one; NULL where none opens. */
static AVCodecContext **open_decoders(AVFormatContext *fmt)
{
    /* Zeroed, so a stream without a decoder keeps a NULL slot, which the callers test before
       sending packets. */
    AVCodecContext **dec = av_calloc(fmt->nb_streams, sizeof *dec);
    unsigned i;
    for (i = 0; dec && i < fmt->nb_streams; i++) {
        const AVCodec *codec = avcodec_find_decoder(fmt->streams[i]->codecpar->codec_id);
        if (!codec || !(dec[i] = avcodec_alloc_context3(codec)))
            continue;
        if (avcodec_parameters_to_context(dec[i], fmt->streams[i]->codecpar) < 0 ||
            avcodec_open2(dec[i], codec, NULL) < 0)
            avcodec_free_context(&dec[i]);
    }
    return dec;
}

static void close_decoders(AVFormatContext *fmt, AVCodecContext **dec)
{
    unsigned i;
    for (i = 0; dec && i < fmt->nb_streams; i++)
        avcodec_free_context(&dec[i]);
    av_free(dec);
}

/* Sends pkt (NULL: flush) and counts the frames that come out. */
static int drain(AVCodecContext *dec, const AVPacket *pkt, AVFrame *frame, int64_t *frames)
{
    int rc = avcodec_send_packet(dec, pkt);
    if (rc < 0 && rc != AVERROR_EOF)
        return rc == AVERROR_INVALIDDATA ? 0 : rc; /* a damaged packet is skipped, as players do */
    /* A packet may yield no frame or several. Reading until the decoder has no more makes room for
       the next send. */
    while ((rc = avcodec_receive_frame(dec, frame)) >= 0)
        ++*frames;
    return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF ? 0 : rc;
}

int media_decode_all(AVFormatContext *fmt, media_count *count)
{
    AVCodecContext **dec = open_decoders(fmt);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    unsigned i;
    int rc = dec && pkt && frame ? 0 : AVERROR(ENOMEM);
    count->packets = count->frames = 0;
    while (rc == 0 && (rc = av_read_frame(fmt, pkt)) >= 0) {
        count->packets++;
        if (dec[pkt->stream_index])
            rc = drain(dec[pkt->stream_index], pkt, frame, &count->frames);
        av_packet_unref(pkt);
    }
    /* Only the end of input becomes 0 and lets the flush run; any other error skips it and is
       returned. */
    if (rc == AVERROR_EOF)
        rc = 0;
    /* Decoders may hold frames back, for reordering say; the NULL packet brings out the last ones. */
    for (i = 0; rc == 0 && i < fmt->nb_streams; i++)
        if (dec[i])
            rc = drain(dec[i], NULL, frame, &count->frames);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    close_decoders(fmt, dec);
    return rc;
}

int media_seek_and_decode(AVFormatContext *fmt, double seconds)
{
    int s = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, NULL, 0);
    AVCodecContext **dec;
    AVPacket *pkt;
    AVFrame *frame;
    int64_t frames = 0;
    int rc;
    if (s < 0)
        s = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, NULL, 0);
    if (s < 0)
        return s;
    /* With stream index -1 the time is in AV_TIME_BASE units: 2.5 seconds become 2500000. */
    rc = av_seek_frame(fmt, -1, (int64_t)(seconds * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
    if (rc < 0)
        return rc;
    dec = open_decoders(fmt);
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
    rc = dec && dec[s] && pkt && frame ? 0 : AVERROR(ENOMEM);
    while (rc == 0 && frames == 0 && (rc = av_read_frame(fmt, pkt)) >= 0) {
        if (pkt->stream_index == s)
            rc = drain(dec[s], pkt, frame, &frames);
        av_packet_unref(pkt);
    }
    if (rc == AVERROR_EOF)
        rc = 0;
    /* Close to the end the input can run out before the decoder releases its first frame, so it is
       flushed once. */
    if (rc == 0 && frames == 0)
        rc = drain(dec[s], NULL, frame, &frames);
    /* Still no frame is an error, so a return of 0 means that at least one was decoded. */
    if (rc == 0 && frames == 0)
        rc = AVERROR_EOF;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    close_decoders(fmt, dec);
    return rc < 0 ? rc : 0;
}
