// Entry point of the first platform HTTP backend. No engine is built into the
// library, so there is none: hosts hand in their own extension.
#ifndef TAVRIK_HTTP_CURL_H
#define TAVRIK_HTTP_CURL_H

#include "tavrik_http.h"

namespace kolv {

// Always null.
const tavrik_http *tavrik_http_curl(void);

}  // namespace kolv

#endif
