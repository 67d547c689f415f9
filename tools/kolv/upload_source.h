// The bytes of an upload: a local file mapped into memory (no copy), or
// standard input read up to a bound, since the library takes an upload as
// one buffer.
#ifndef KOLV_TOOL_UPLOAD_SOURCE_H
#define KOLV_TOOL_UPLOAD_SOURCE_H

#include <stddef.h>

#include <string>

namespace kolv_tool {

// Most bytes put - takes from standard input.
constexpr size_t kStdinMax = 256u << 20;

class UploadSource {
public:
    UploadSource() = default;
    ~UploadSource();
    UploadSource(const UploadSource &) = delete;
    UploadSource &operator=(const UploadSource &) = delete;
    // path "-" reads standard input. False with the reason on stderr.
    bool open(const std::string &path);
    const unsigned char *data() const;
    size_t size() const;

private:
    bool map(const std::string &path);
    bool read_stdin();
    void *map_ = nullptr;
    size_t map_size_ = 0;
    std::string held_;  // standard input
    bool from_stdin_ = false;
};

}  // namespace kolv_tool

#endif
