#include "tavrik_http_curl.h"

const tavrik_http *tavrik_http_curl(void)
{
    return nullptr;
}
