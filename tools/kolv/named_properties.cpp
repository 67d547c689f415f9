#include "named_properties.h"

#include <string.h>

namespace kolv_tool {

namespace {

// The two PROPFIND bodies of the library, byte for byte.
constexpr char kAllProperties[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><propfind xmlns=\"DAV:\"><allprop/></propfind>";
constexpr char kNamedProperties[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><propfind xmlns=\"DAV:\"><prop><resourcetype/>"
    "<getcontentlength/><getlastmodified/><creationdate/><displayname/><getcontenttype/>"
    "<getetag/><iscollection/><ishidden/></prop></propfind>";

const tavrik_http *g_inner;

int request(void *, const tavrik_http_request *rq, long *http_code, char **out_err)
{
    bool all = strcmp(rq->method, "PROPFIND") == 0 && rq->body &&
               rq->body_len == sizeof kAllProperties - 1 &&
               memcmp(rq->body, kAllProperties, rq->body_len) == 0;
    if (!all)
        return g_inner->request(g_inner->ctx, rq, http_code, out_err);
    tavrik_http_request named = *rq;
    named.body = kNamedProperties;
    named.body_len = sizeof kNamedProperties - 1;
    return g_inner->request(g_inner->ctx, &named, http_code, out_err);
}

void free_buf(void *, void *p)
{
    if (g_inner->free_buf)
        g_inner->free_buf(g_inner->ctx, p);
}

tavrik_http g_wrapper;

}  // namespace

const tavrik_http *asking_named_properties(const tavrik_http *inner)
{
    g_inner = inner;
    g_wrapper = tavrik_http();
    g_wrapper.struct_size = sizeof g_wrapper;
    g_wrapper.abi = 1;
    g_wrapper.request = request;
    g_wrapper.free_buf = free_buf;
    // Every request goes on to the inner engine as it came, so the wrapper
    // keeps what the inner one can do (cancel, failure kinds, streamed
    // bodies), but response streams, which it does not forward.
    g_wrapper.caps =
        TAVRIK_HTTP_REACHES(inner, tavrik_http, caps) ? inner->caps & ~TAVRIK_HTTP_CAP_STREAM : 0;
    return &g_wrapper;
}

}  // namespace kolv_tool
