/*
 * Adapts a kolv reader to the read and seek callbacks of a libavformat context. Opening creates
 * the reader, then a heap-allocated source that the context carries as its opaque pointer and the
 * callbacks cast back. Closing finds the reader through that same pointer, so it must stay in
 * place while the context lives.
 */
#include "kolv_avio.h"

#include <errno.h>
#include <stdlib.h>

#include <libavutil/error.h>
#include <libavutil/mem.h>

/* libavformat's own buffer: small, as the reader buffers ahead itself. */
enum { AVIO_BUFFER = 64 * 1024 };

typedef struct source {
    kolv_session *session;
    kolv_reader *reader;
    AVIOInterruptCB int_cb;
} source;

static int read_packet(void *opaque, uint8_t *buf, int buf_size)
{
    source *s = opaque;
    size_t got = 0;
    int rc;
    if (s->int_cb.callback && s->int_cb.callback(s->int_cb.opaque))
        return AVERROR_EXIT;
    rc = kolv_reader_read(s->reader, buf, buf_size > 0 ? (size_t)buf_size : 0, &got);
    if (rc != KOLV_OK)
        return kolv_avio_error(s->session, rc);
    /* No bytes with KOLV_OK means the end, which libavformat expects as AVERROR_EOF, not as 0. */
    return got ? (int)got : AVERROR_EOF;
}

static int64_t seek(void *opaque, int64_t offset, int whence)
{
    source *s = opaque;
    long long size = kolv_reader_size(s->reader), base;
    /* AVSEEK_FORCE is a flag that may be or-ed into whence, so it is masked off first. */
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size >= 0 ? size : AVERROR(ENOSYS);
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = kolv_reader_tell(s->reader); break;
    case SEEK_END:
        if (size < 0)
            return AVERROR(ENOSYS);
        base = size;
        break;
    default: return AVERROR(EINVAL);
    }
    /* Refuses a target below 0 or past INT64_MAX before the reader moves: with size 1000, SEEK_END
       and -1001 give -1, hence EINVAL. */
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset))
        return AVERROR(EINVAL);
    if (kolv_reader_seek(s->reader, base + offset) != KOLV_OK)
        return AVERROR(EINVAL);
    return base + offset;
}

static void set_err(int *err, int v)
{
    if (err)
        *err = v;
}

AVIOContext *kolv_avio_open(kolv_session *s, const char *path, const AVIOInterruptCB *int_cb,
                            size_t buffer_bytes, int *err)
{
    source *src;
    unsigned char *buf;
    AVIOContext *ctx;
    int rc = KOLV_OK;
    kolv_reader *reader = kolv_reader_open(s, path, &rc);
    if (!reader) {
        set_err(err, kolv_avio_error(s, rc));
        return NULL;
    }
    if (buffer_bytes && kolv_reader_set_buffer(reader, buffer_bytes) != KOLV_OK) {
        kolv_reader_close(reader);
        set_err(err, AVERROR(EINVAL));
        return NULL;
    }
    src = calloc(1, sizeof *src);
    buf = av_malloc(AVIO_BUFFER);
    ctx = src && buf ? avio_alloc_context(buf, AVIO_BUFFER, 0, src, read_packet, NULL, seek) : NULL;
    /* Reached when any of the three allocations failed: both frees accept NULL, and without a
       context buf still belongs to this function. */
    if (!ctx) {
        free(src);
        av_free(buf);
        kolv_reader_close(reader);
        set_err(err, AVERROR(ENOMEM));
        return NULL;
    }
    src->session = s;
    src->reader = reader;
    if (int_cb)
        src->int_cb = *int_cb;
    set_err(err, 0);
    return ctx;
}

void kolv_avio_close(AVIOContext **ctx)
{
    source *s;
    if (!ctx || !*ctx)
        return;
    s = (*ctx)->opaque;
    /* libavformat may have replaced the buffer since open, so the context's current one is freed;
       avio_context_free() leaves it alone. */
    av_freep(&(*ctx)->buffer);
    avio_context_free(ctx);
    kolv_reader_close(s->reader);
    free(s);
}

void kolv_avio_interrupt(AVIOContext *ctx)
{
    if (ctx)
        kolv_session_cancel(((source *)ctx->opaque)->session);
}

kolv_reader *kolv_avio_reader(AVIOContext *ctx)
{
    return ctx ? ((source *)ctx->opaque)->reader : NULL;
}
