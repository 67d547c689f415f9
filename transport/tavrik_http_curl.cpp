/*
 * Stateless lookup that answers null, so no built-in engine is offered.
 */
#include "tavrik_http_curl.h"

namespace kolv {

const tavrik_http *tavrik_http_curl(void)
{
    return nullptr;
}

}  // namespace kolv
