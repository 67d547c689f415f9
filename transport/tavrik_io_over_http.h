// The I/O adapter: a whole-body GET/POST interface (tavrik_io) over an HTTP
// extension, so that code holding only a tavrik_io can still reach an engine.
#ifndef TAVRIK_IO_OVER_HTTP_H
#define TAVRIK_IO_OVER_HTTP_H

#include "tavrik_http.h"

namespace kolv {

// Points the kit's one adapter interface at http (and user) and returns it;
// null for a null http. Every call returns the same record, so a later call
// re-targets all earlier holders. Not thread-safe: callers serialise it.
const tavrik_io *tavrik_io_over_http(const tavrik_http *http, void *user);

}  // namespace kolv

#endif
