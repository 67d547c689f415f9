/* The AVERROR of a kolv result, so a player can tell a missing file from a
 * refused login, a stop from a broken connection. */
#include <errno.h>

#include <libavutil/error.h>

#include "kolv_avio.h"

/* Used for KOLV_ERR_TRANSPORT alone, where the code says only that the exchange failed and the
   kind tells how; a kind without a case becomes EIO. */
static int transport_error(int kind)
{
    switch (kind) {
    case KOLV_FAIL_DNS: return AVERROR(EHOSTUNREACH);
    case KOLV_FAIL_CONNECT: return AVERROR(ECONNREFUSED);
    case KOLV_FAIL_TLS: return AVERROR(EPROTO);
    case KOLV_FAIL_TIMEOUT: return AVERROR(ETIMEDOUT);
    case KOLV_FAIL_RESET: return AVERROR(ECONNRESET);
    case KOLV_FAIL_PROTOCOL: return AVERROR_INVALIDDATA;
    case KOLV_FAIL_CANCELLED: return AVERROR_EXIT;
    default: return AVERROR(EIO);
    }
}

/* Statuses outside 400 to 599 count as an answer that does not fit, and so does the 0 passed for a
   NULL session: 503 gives the server error, 423 the other 4xx, 207 invalid data. */
static int http_error(int status)
{
    if (status >= 500 && status <= 599)
        return AVERROR_HTTP_SERVER_ERROR;
    if (status >= 400 && status <= 499)
        return AVERROR_HTTP_OTHER_4XX;
    return AVERROR_INVALIDDATA;
}

/* The session is read at call time, so convert a code before running another operation on it. */
int kolv_avio_error(const kolv_session *s, int rc)
{
    switch (rc) {
    case KOLV_OK: return 0;
    case KOLV_ERR_CANCELLED: return AVERROR_EXIT;
    case KOLV_ERR_CHANGED: return AVERROR(ESTALE);
    case KOLV_ERR_NOT_FOUND: return AVERROR_HTTP_NOT_FOUND;
    /* Only 403 is told apart; any other status, or a NULL session, reads as unauthorized. */
    case KOLV_ERR_AUTH:
        return s && kolv_session_http_code(s) == 403 ? AVERROR_HTTP_FORBIDDEN
                                                     : AVERROR_HTTP_UNAUTHORIZED;
    case KOLV_ERR_HTTP: return http_error(s ? kolv_session_http_code(s) : 0);
    case KOLV_ERR_TRANSPORT: return transport_error(s ? kolv_session_failure(s) : 0);
    case KOLV_ERR_OOM: return AVERROR(ENOMEM);
    case KOLV_ERR_INVALID_ARG:
    case KOLV_ERR_UNSAFE_PATH: return AVERROR(EINVAL);
    case KOLV_ERR_NO_IO: return AVERROR(ENOSYS);
    default: return AVERROR(EIO);
    }
}
