/* The public headers compile as C, the records have the sizes tavrik_http.h
 * states for 64-bit and 32-bit ABIs, and a C host can fill an engine record
 * exactly as that header tells it to. */
#include <stddef.h>

#include "kolv.h"
#include "kolv_reader.h"
#include "tavrik_http.h"
#include "tovel_handler.h"

#define LAYOUT(cond) typedef char layout_check_##__LINE__[(cond) ? 1 : -1]

#if defined(__LP64__)
_Static_assert(sizeof(tavrik_http) == 64, "tavrik_http is 64 bytes");
_Static_assert(TAVRIK_HTTP_SIZE_V1 == 32, "the first release's tavrik_http was 32 bytes");
_Static_assert(sizeof(tavrik_http_request) == 184, "tavrik_http_request is 184 bytes");
_Static_assert(TAVRIK_HTTP_REQUEST_SIZE_V1 == 128, "the first release's request was 128 bytes");
_Static_assert(sizeof(tavrik_io_http_ctx) == 24, "tavrik_io_http_ctx is 24 bytes");
_Static_assert(offsetof(tavrik_http, request) == 16, "request follows ctx");
_Static_assert(offsetof(tavrik_http_request, on_header) == 104, "callbacks at the end");
_Static_assert(sizeof(tavrik_io) == 32, "tavrik_io is four pointers");
#elif __SIZEOF_POINTER__ == 4
_Static_assert(sizeof(tavrik_http) == 36, "tavrik_http is 36 bytes");
_Static_assert(TAVRIK_HTTP_SIZE_V1 == 20, "the first release's tavrik_http was 20 bytes");
_Static_assert(sizeof(tavrik_http_request) == 96, "tavrik_http_request is 96 bytes");
_Static_assert(TAVRIK_HTTP_REQUEST_SIZE_V1 == 64, "the first release's request was 64 bytes");
_Static_assert(sizeof(tavrik_io_http_ctx) == 16, "tavrik_io_http_ctx is 16 bytes");
_Static_assert(sizeof(tavrik_io) == 16, "tavrik_io is four pointers");
#endif

static uint32_t g_seen_size;
static int g_seen_calls;

static int c_engine_request(void *ctx, const tavrik_http_request *rq, long *http_code,
                            char **out_err)
{
    (void)ctx;
    g_seen_calls++;
    g_seen_size = rq->struct_size;
    *out_err = NULL;
    *http_code = 201;
    if (rq->on_header)
        rq->on_header(rq->user, ":status", "201");
    return 0;
}

void kolv_c_host_engine(tavrik_http *out)
{
    static const tavrik_http zero;
    *out = zero;
    out->struct_size = sizeof(tavrik_http);
    out->abi = 1;
    out->request = c_engine_request;
    g_seen_size = 0;
    g_seen_calls = 0;
}

int kolv_c_host_engine_calls(uint32_t *request_size)
{
    *request_size = g_seen_size;
    return g_seen_calls;
}

/* Called from the C++ tests so that this unit is linked and its view of the
 * API is exercised from C. */
int kolv_c_api_probe(void)
{
    tovel_handler h = {0};
    (void)h;
    return KOLV_ERR_OOM + TOVEL_E_BUFFER + (int)sizeof(tavrik_io);
}
