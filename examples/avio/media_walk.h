/* What a player does with an opened input, reduced to what can be checked:
 * demux and decode every stream to the end, and seek. Shared by the example
 * program and its test, so both walk the media the same way. */
#ifndef KOLV_MEDIA_WALK_H
#define KOLV_MEDIA_WALK_H

#include <libavformat/avformat.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct media_count {
    int64_t packets;
    int64_t frames;  /* decoded frames of every stream with a decoder */
} media_count;

/* Opens `url`, or the custom input `pb` when it is not NULL (url then only
 * names it in messages), and reads its stream information. 0 or an AVERROR. */
int media_open(AVFormatContext **fmt, const char *url, AVIOContext *pb);

/* Demuxes from the current position to the end and decodes every packet of
 * every stream that has a decoder, flushing the decoders at the end. */
int media_decode_all(AVFormatContext *fmt, media_count *count);

/* Seeks to `seconds` from the start (to the key frame before it) and
 * decodes until one frame of the first video or audio stream comes out.
 * 0, or an AVERROR. */
int media_seek_and_decode(AVFormatContext *fmt, double seconds);

#ifdef __cplusplus
}
#endif

#endif
