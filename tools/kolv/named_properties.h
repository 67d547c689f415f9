// --prop-list for the media-source commands. The handler builds a client of
// its own for every call, which asks PROPFIND for all properties; with
// --prop-list the tool's transport turns those requests into ones for the
// named properties, the body the library's own client sends in that mode.
#ifndef KOLV_TOOL_NAMED_PROPERTIES_H
#define KOLV_TOOL_NAMED_PROPERTIES_H

#include "tavrik_http.h"

namespace kolv_tool {

// An extension that passes every request on to inner (which must outlive
// it), with an all-properties PROPFIND body replaced by the named one. One
// per process: the tool has one engine.
const tavrik_http *asking_named_properties(const tavrik_http *inner);

}  // namespace kolv_tool

#endif
