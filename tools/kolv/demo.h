// The built-in sample media folder: a few folders and audio and video files
// with non-ASCII names, served by the library's fake transport with answers
// shaped like a real server's, so the tool works without any server.
#ifndef KOLV_TOOL_DEMO_H
#define KOLV_TOOL_DEMO_H

#include <stdint.h>

namespace kolv_tool {

// The sample's server URL; the .invalid domain never resolves, so a stream
// URL copied out of the demo cannot reach anybody's machine.
constexpr const char *kDemoServer = "http://demo.invalid/dav/";

// Selects the fake transport, scripts the sample into it and points the
// library at kDemoServer. Returns a library result code.
int demo_install();

// The generated content of the sample's media files: byte i of the file
// whose seed is seed. Tests recompute it to check transfers byte for byte.
inline unsigned char demo_byte(uint64_t i, unsigned seed)
{
    return (unsigned char)((((uint32_t)i * 2654435761u) >> 24) ^ (seed & 0xFF));
}

}  // namespace kolv_tool

#endif
