#include "tavrik_http_winhttp.h"

const tavrik_http *tavrik_http_winhttp(void)
{
    return nullptr;
}
