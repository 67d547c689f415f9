/*
 * Provides a getter that always reports no extension.
 */
#include "tavrik_http_winhttp.h"

namespace kolv {

const tavrik_http *tavrik_http_winhttp(void)
{
    // Callers must expect null; tavrik_io_over_http passes it on as null.
    return nullptr;
}

}  // namespace kolv
