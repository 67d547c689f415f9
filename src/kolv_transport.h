// The transport module: the kit's I/O interfaces and extensions as the
// library hands them out, and the lookup of the extension behind an I/O
// interface.
#ifndef KOLV_TRANSPORT_H
#define KOLV_TRANSPORT_H

#include "tavrik_http.h"

namespace kolv {

// The platform backend extension, or null (there is none built in).
const tavrik_http *kolv_http_curl(void);
// The fake extension.
const tavrik_http *kolv_http_fake(void);
// The extension that serves io: adapter-built or bound; null otherwise.
const tavrik_http *kolv_http_for(const tavrik_io *io);

}  // namespace kolv

#endif
