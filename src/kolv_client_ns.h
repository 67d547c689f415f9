// The namespace operations: create a collection, delete, move and copy.
// All four are writing operations (refused until writes are armed), never
// touch the base path itself, send no body, follow no redirect, and MOVE and
// COPY never overwrite an existing destination.
#ifndef KOLV_CLIENT_NS_H
#define KOLV_CLIENT_NS_H

#include "kolv_client.h"

namespace kolv {

// MKCOL or DELETE of path (relative to the base path; a trailing "/" marks
// a collection). MKCOL always addresses a collection URL; DELETE keeps the
// host's trailing "/" or its absence. A result code; errors name the
// normalised path.
int kolv_c_simple(kolv_client *c, kolv_result *r, const char *method, const char *path);

// MOVE or COPY of src to dst on the same server, with Overwrite F. When
// either path ends with "/" both URLs are collection URLs and Depth is
// infinity. A result code; HTTP errors name the normalised source path.
int kolv_c_move_copy(kolv_client *c, kolv_result *r, const char *method, const char *src,
                     const char *dst);

}  // namespace kolv

#endif
