// The playback reader: a file of the server read at a moving offset, as a
// player's demuxer reads it. One stat at open pins the file's size and a
// validator; every ranged request carries that validator in If-Range and
// every answer is checked against it, so the bytes a reader hands out all
// belong to one version of the file. Reads that follow each other fetch
// ahead in windows that grow fourfold up to the reader's buffer, so a demuxer's
// small reads cost few round trips; a seek outside the buffer starts small
// again. Windows are bounded ranges: each answer ends where it was asked
// to, so the engine keeps its connection across windows and seeks. Over an
// engine that streams, a window is read from the stream into the caller's
// buffer instead of the reader's, and the window after the first is as
// large as the file allows.
#ifndef KOLV_READER_CORE_H
#define KOLV_READER_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "kolv_client.h"
#include "kolv_client_run.h"

namespace kolv {

enum {
    KOLV_READER_FIRST_WINDOW = 256 * 1024,  // after open and after each seek
    KOLV_READER_BUFFER_DEFAULT = 8 * 1024 * 1024,
    KOLV_READER_BUFFER_MIN = 64 * 1024,
    KOLV_READER_BUFFER_MAX = 64 * 1024 * 1024,
    KOLV_READER_GAP = 64 * 1024,  // a forward skip this short still counts as sequential
    // A streamed window holds no memory of the reader's: the one after the
    // first is this large (or the rest of the file), each answer still
    // bounded.
    KOLV_READER_STREAM_MAX = 256 * 1024 * 1024,
    KOLV_PIN_MAX = 256  // a validator longer than this is not pinned
};

// What the reader sends in If-Range.
enum { PIN_NONE = 0, PIN_ETAG = 1, PIN_DATE = 2 };

struct reader_pin {
    int kind;                  // what value holds
    char value[KOLV_PIN_MAX];  // the strong ETag as the server wrote it, or the IMF-fixdate
    int64_t mtime_ms;          // the stat's date in whole seconds; -1 when it gave none
    // The opaque part of the file's ETag ("abc" of W/"abc"), which every
    // answer's ETag must repeat: the stat's, else the first answer's; ""
    // while unknown. Weak and strong tags of one version share it.
    char tag[KOLV_PIN_MAX];
};

struct reader {
    char np[KOLV_PATH_MAX];  // the normalised path
    int64_t size;            // the pinned size; -1 when the server told none
    reader_pin pin;
    unsigned char *buf;  // the read-ahead buffer, grown up to max_bytes
    size_t buf_cap;
    size_t max_bytes;
    int64_t buf_off;  // buf holds the file's bytes [buf_off, buf_off + buf_len)
    size_t buf_len;
    int64_t pos;             // the offset the next read starts at
    size_t window;           // the last window asked for; 0 before the first
    unsigned long requests;  // GETs sent, for tests and measurements
    int changed;             // an answer showed another version: no window is asked for again
    int no_if_range;         // the server answered If-Range with the whole file: not sent again
    // With an engine that streams: the window being read, straight into the
    // caller's buffers: [st_start, st_end), st_pos the next byte it gives;
    // win_end the end of the last window, which a following read continues.
    run_stream st;
    kolv_buf st_url;
    hdrs st_h;
    int64_t st_start, st_pos, st_end, win_end;
    int no_stream;  // the server ignored Range: buffered windows only
};

// Chooses the validator of a stat's entry: a strong ETag that can be sent
// as it came (a quoted entity-tag, no control byte, at most KOLV_PIN_MAX - 1
// bytes), else its last-modified date, else none; a well-formed weak ETag
// still becomes the tag answers are held to. A server's ETag that fails the
// check is never put into a request; it is named in a warning.
void reader_choose_pin(kolv_result *r, const char *etag, int64_t mtime_ms, reader_pin *pin);

// Stats path (kolv_c_stat) and fills rd: the size, the pin, an empty
// buffer of max_bytes (KOLV_READER_BUFFER_DEFAULT when 0; nothing is
// allocated before the first read). A folder is KOLV_ERR_INVALID_ARG
// "PATH is a collection". A result code.
int reader_open(kolv_client *c, kolv_result *r, const char *path, size_t max_bytes, reader *rd);

// Reads up to len bytes at rd->pos into out: the bytes of the buffer, or,
// when the buffer does not hold rd->pos, those of one new window. *got is
// what was placed (fewer than len only when the buffer ran out or at the
// end; 0 exactly at the end of the file) and rd->pos moves past them. On
// failure nothing was placed, *got is 0 and rd->pos stays. A file that
// changed since open is KOLV_ERR_CHANGED, then and for every later read
// past the buffered bytes. A result code.
int reader_read(kolv_client *c, kolv_result *r, reader *rd, void *out, size_t len, size_t *got);

// Moves rd->pos; sends nothing. A negative offset is KOLV_ERR_INVALID_ARG.
// Past the end is allowed: reads there give 0 bytes.
int reader_seek(kolv_client *c, kolv_result *r, reader *rd, long long offset);

// Sets the most bytes the buffer may hold (KOLV_READER_BUFFER_MIN to
// KOLV_READER_BUFFER_MAX, else KOLV_ERR_INVALID_ARG); a smaller limit gives
// back the memory at once and drops the buffered bytes.
int reader_set_buffer(kolv_client *c, kolv_result *r, reader *rd, size_t max_bytes);

// Releases the buffer; rd can be opened again.
void reader_free(reader *rd);

}  // namespace kolv

#endif
