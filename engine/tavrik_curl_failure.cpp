/*
 * Maps the end of a transfer to one failure kind in two steps. What the engine itself saw decides
 * first, and curl's result code is looked at only when the engine had no reason of its own. The
 * function keeps no state and returns a kind for every input.
 */
#include "tavrik_curl_failure.h"

#include "tavrik_http.h"

namespace tavrik_curl_detail {

int failure_kind(CURLcode rc, Cause cause, bool connected)
{
    // Goes first because an abort asked for by the engine reaches curl's code only in general
    // terms: a cancelled transfer that ends with CURLE_ABORTED_BY_CALLBACK would otherwise fall to
    // the default below.
    switch (cause) {
    case Cause::cancelled: return TAVRIK_HTTP_FAIL_CANCELLED;
    case Cause::stalled: return TAVRIK_HTTP_FAIL_TIMEOUT;
    case Cause::protocol: return TAVRIK_HTTP_FAIL_PROTOCOL;
    case Cause::body_source: return TAVRIK_HTTP_FAIL_OTHER;
    case Cause::stale_connection: return TAVRIK_HTTP_FAIL_RESET;
    // The one cause that leaves this switch and lets rc decide.
    case Cause::curl: break;
    }
    switch (rc) {
    case CURLE_OK: return TAVRIK_HTTP_FAIL_NONE;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TAVRIK_HTTP_FAIL_DNS;
    case CURLE_COULDNT_CONNECT: return TAVRIK_HTTP_FAIL_CONNECT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return TAVRIK_HTTP_FAIL_TLS;
    case CURLE_OPERATION_TIMEDOUT: return TAVRIK_HTTP_FAIL_TIMEOUT;
    // Closed or reset before or in the middle of the answer, or while the
    // request was going out.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2_STREAM: return TAVRIK_HTTP_FAIL_RESET;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The only code for which connected matters.
        return connected ? TAVRIK_HTTP_FAIL_PROTOCOL : TAVRIK_HTTP_FAIL_OTHER;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING: return TAVRIK_HTTP_FAIL_PROTOCOL;
    // Also takes codes that newer curl releases may add.
    default: return TAVRIK_HTTP_FAIL_OTHER;
    }
}

}  // namespace tavrik_curl_detail
