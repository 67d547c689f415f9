// The reader's open, its reads through the read-ahead buffer, and seeks.
#include "kolv_reader_core.h"

#include <stdio.h>
#include <string.h>

#include "kolv_alloc.h"
#include "kolv_client_list.h"
#include "kolv_reader_fetch.h"

namespace kolv {

namespace {

size_t smaller(size_t a, size_t b)
{
    return a < b ? a : b;
}

// The window for a read of len bytes at rd->pos: four times the last one
// while reads follow each other (a short forward skip, as a demuxer makes
// over a box it does not want, still counts), the first size again after a
// seek; four reaches the largest window in three round trips, which at
// 50 ms read 64 MiB in 0.72 s where doubling took 0.82 s;
// never less than the read asks for nor more than the buffer may hold or
// the file has left. A streamed window holds no memory, so the one that
// follows the first is at once KOLV_READER_STREAM_MAX or the rest of the
// file: at 50 ms that demuxed at 0.96 times ffmpeg's own
// client's speed where growing fourfold gave 0.65. The first window stays
// small, also after open: a demuxer that reads the head and then seeks to
// an index at the end would otherwise close a large window, and with it
// the connection (2 connections per playback, time to first frame 0.87 of
// ffmpeg's against 0.75).
// end: where the last window ended.
size_t next_window(const reader *rd, size_t len, int64_t end, bool streamed)
{
    size_t max = streamed ? (size_t)KOLV_READER_STREAM_MAX : rd->max_bytes;
    bool follows = rd->window && rd->pos >= end && rd->pos - end <= KOLV_READER_GAP;
    size_t grown = streamed ? max : smaller(rd->window * 4, max);
    size_t w = follows ? grown : smaller(KOLV_READER_FIRST_WINDOW, max);
    if (w < len)
        w = smaller(len, max);
    if (rd->size >= 0 && (uint64_t)(rd->size - rd->pos) < w)
        w = (size_t)(rd->size - rd->pos);
    return w;
}

// Room for want bytes; the buffered bytes are about to be replaced anyway,
// so nothing is copied.
int reserve(reader *rd, size_t want)
{
    if (rd->buf_cap >= want)
        return 0;
    kolv_free(rd->buf);
    rd->buf = nullptr;
    rd->buf_cap = 0;
    rd->buf = (unsigned char *)kolv_malloc(want);
    if (!rd->buf)
        return -1;
    rd->buf_cap = want;
    return 0;
}

// A streamed window whose body ended before its due bytes.
int cut_short(const kolv_client *c, kolv_result *r, reader *rd)
{
    size_t got = (size_t)(rd->st_pos - rd->st_start);
    uint64_t due = (uint64_t)(rd->st_end - rd->st_start);
    reader_stream_close(rd);
    return reader_short_body(c, r, rd, got, due);
}

// The window at rd->pos, read from the stream into out: the open stream
// where it gives rd->pos next (after discarding a short forward skip), else
// a new window. 1 when the server ignores Range and the buffered windows
// are to serve the read, else a result code.
int stream_read(kolv_client *c, kolv_result *r, reader *rd, void *out, size_t len, size_t *got)
{
    bool open = rd->st.es && rd->pos >= rd->st_pos && rd->pos < rd->st_end &&
                rd->pos - rd->st_pos <= KOLV_READER_GAP;
    if (!open) {
        size_t w = next_window(rd, len, rd->win_end, true);
        size_t due = 0;
        int rc = reader_stream_open(c, r, rd, rd->pos, w, &due);
        if (rc || rd->no_stream)
            return rc ? rc : 1;
        rd->window = w;
        rd->st_start = rd->st_pos = rd->pos;
        rd->st_end = rd->win_end = rd->pos + (int64_t)due;
        if (due == 0)
            return 0;
    }
    unsigned char skip[4096];
    while (rd->st_pos < rd->pos) {
        size_t n = 0;
        int rc =
            run_stream_read(c, r, &rd->st, skip, smaller(sizeof skip, rd->pos - rd->st_pos), &n);
        if (rc || n == 0) {
            reader_stream_close(rd);
            return rc ? rc : cut_short(c, r, rd);
        }
        rd->st_pos += (int64_t)n;
    }
    size_t n = 0;
    int rc = run_stream_read(c, r, &rd->st, out, smaller(len, (size_t)(rd->st_end - rd->pos)), &n);
    if (rc || n == 0) {
        return rc ? (reader_stream_close(rd), rc) : cut_short(c, r, rd);
    }
    rd->st_pos += (int64_t)n;
    rd->pos += (int64_t)n;
    *got = n;
    // A window read to its end leaves nothing behind: the connection stays.
    if (rd->st_pos == rd->st_end)
        reader_stream_close(rd);
    return 0;
}

bool buffered(const reader *rd)
{
    return rd->pos >= rd->buf_off && rd->pos - rd->buf_off < (int64_t)rd->buf_len;
}

int bad_buffer(const kolv_client *c, kolv_result *r)
{
    kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "buffer must be %u to %u bytes",
                 (unsigned)KOLV_READER_BUFFER_MIN, (unsigned)KOLV_READER_BUFFER_MAX);
    return KOLV_ERR_INVALID_ARG;
}

}  // namespace

int reader_open(kolv_client *c, kolv_result *r, const char *path, size_t max_bytes, reader *rd)
{
    memset(rd, 0, sizeof *rd);
    if (max_bytes == 0)
        max_bytes = KOLV_READER_BUFFER_DEFAULT;
    if (max_bytes < KOLV_READER_BUFFER_MIN || max_bytes > KOLV_READER_BUFFER_MAX)
        return bad_buffer(c, r);
    rd->max_bytes = max_bytes;
    int rc = kolv_c_stat(c, r, path);
    if (rc)
        return rc;
    const kolv_items *l = &r->items;
    const kolv_item *it = &l->v[0];
    snprintf(rd->np, sizeof rd->np, "%s", kolv_items_get(l, it->path));
    if (it->is_col) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "%s is a collection", rd->np);
        return KOLV_ERR_INVALID_ARG;
    }
    rd->size = it->has_length && it->length >= 0 ? it->length : -1;
    reader_choose_pin(r, kolv_items_get(l, it->etag), it->mtime_ms, &rd->pin);
    return 0;
}

int reader_read(kolv_client *c, kolv_result *r, reader *rd, void *out, size_t len, size_t *got)
{
    *got = 0;
    if (!out && len) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "buffer is NULL");
        return KOLV_ERR_INVALID_ARG;
    }
    if (len == 0 || (rd->size >= 0 && rd->pos >= rd->size))
        return 0;
    if (!buffered(rd) && can_stream(c) && !rd->no_stream) {
        int rc = stream_read(c, r, rd, out, len, got);
        if (rc != 1)
            return rc;
    }
    if (!buffered(rd)) {
        size_t w = next_window(rd, len, rd->buf_off + (int64_t)rd->buf_len, false);
        if (reserve(rd, w))
            return kolv_c_oom(c, r);
        rd->buf_len = 0;
        size_t n = 0;
        int rc = reader_fetch(c, r, rd, rd->pos, w, &n);
        if (rc)
            return rc;
        rd->buf_off = rd->pos;
        rd->buf_len = n;
        rd->window = w;
        if (n == 0)
            return 0;
    }
    size_t at = (size_t)(rd->pos - rd->buf_off);
    size_t k = smaller(len, rd->buf_len - at);
    memcpy(out, rd->buf + at, k);
    rd->pos += (int64_t)k;
    *got = k;
    return 0;
}

int reader_seek(kolv_client *c, kolv_result *r, reader *rd, long long offset)
{
    if (offset < 0) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "offset must be >= 0");
        return KOLV_ERR_INVALID_ARG;
    }
    rd->pos = offset;
    return 0;
}

int reader_set_buffer(kolv_client *c, kolv_result *r, reader *rd, size_t max_bytes)
{
    if (max_bytes < KOLV_READER_BUFFER_MIN || max_bytes > KOLV_READER_BUFFER_MAX)
        return bad_buffer(c, r);
    rd->max_bytes = max_bytes;
    if (rd->buf_cap > max_bytes) {
        kolv_free(rd->buf);
        rd->buf = nullptr;
        rd->buf_cap = 0;
        rd->buf_len = 0;
        rd->window = 0;
    }
    return 0;
}

void reader_free(reader *rd)
{
    reader_stream_close(rd);
    kolv_free(rd->buf);
    memset(rd, 0, sizeof *rd);
}

}  // namespace kolv
