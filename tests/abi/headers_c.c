/* The public headers compile as C, and the records have the 64-bit layout
 * that hosts compiled elsewhere rely on. */
#include <stddef.h>

#include "kolv.h"
#include "tavrik_http.h"
#include "tovel_handler.h"

#define LAYOUT(cond) typedef char layout_check_##__LINE__[(cond) ? 1 : -1]

#if defined(__LP64__)
_Static_assert(sizeof(tavrik_http) == 32, "tavrik_http is 32 bytes");
_Static_assert(sizeof(tavrik_http_request) == 128, "tavrik_http_request is 128 bytes");
_Static_assert(sizeof(tavrik_io_http_ctx) == 24, "tavrik_io_http_ctx is 24 bytes");
_Static_assert(offsetof(tavrik_http, request) == 16, "request follows ctx");
_Static_assert(offsetof(tavrik_http_request, on_header) == 104, "callbacks at the end");
_Static_assert(sizeof(tavrik_io) == 32, "tavrik_io is four pointers");
#endif

/* Called from the C++ tests so that this unit is linked and its view of the
 * API is exercised from C. */
int kolv_c_api_probe(void)
{
    tovel_handler h = {0};
    (void)h;
    return KOLV_ERR_OOM + TOVEL_E_BUFFER + (int)sizeof(tavrik_io);
}
