// The tool's own tavrik_io over any HTTP extension: GET and POST, each one
// request of the extension with the whole answer collected. The
// media-source exports hand the library's current I/O interface to the
// handler, which finds the extension behind it through the bind table; so
// against a real server the tool binds this interface to its HTTP record
// (the curl engine behind the tracing layer) and selects it.
#ifndef KOLV_TOOL_HTTP_IO_H
#define KOLV_TOOL_HTTP_IO_H

#include <stdint.h>

#include "tavrik_http.h"

namespace kolv_tool {

struct HttpIo {
    // The interface's context: two leading zero words, as the library asks of
    // interfaces that are not its own adapter's.
    struct Ctx {
        uint32_t zero[2];
        const tavrik_http *http;
    } ctx;
    tavrik_io io;
};

// Fills hio so that hio->io runs GET and POST through http. hio must stay
// where it is while the interface is in use.
void http_io_init(HttpIo *hio, const tavrik_http *http);

}  // namespace kolv_tool

#endif
