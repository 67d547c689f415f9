// The GET request both downloads send, and their verdict on a status they
// do not accept.
#include "kolv_client_config.h"
#include "kolv_client_transfer.h"

namespace kolv {

// Both outputs belong to the caller, who frees them after -1 too, since a failure part way leaves
// what was already added. No error text is written here.
int kolv_c_get_request(const kolv_client *c, const char *np, const char *range, kolv_buf *url,
                       hdrs *h)
{
    // The identity coding keeps a Range counted in the file's own bytes. A null range adds no such
    // header.
    if (kolv_c_url(c, np, 0, url) || hdr_add(h, "translate", "f") ||
        hdr_add(h, "Accept-Encoding", "identity") || (range && hdr_add(h, "Range", range)))
        return -1;
    return 0;
}

int kolv_c_get_refused(const kolv_client *c, kolv_result *r, const char *np, const sink *s)
{
    int rc = map_status(s->status, nullptr, 0);
    http_error(c, r, rc, "GET", np, s);
    return rc;
}

int kolv_c_get_encoded(const kolv_client *c, kolv_result *r, const char *np, const sink *s)
{
    kolv_c_error(c, r, KOLV_ERR_HTTP,
                 "GET %s: HTTP %ld body has Content-Encoding '%s', not the file's own bytes", np,
                 s->status, s->encoding);
    return KOLV_ERR_HTTP;
}

}  // namespace kolv
