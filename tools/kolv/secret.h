// Text that must not outlive its use in memory (passwords, tokens, settings
// that carry one): overwritten when it goes.
#ifndef KOLV_TOOL_SECRET_H
#define KOLV_TOOL_SECRET_H

#include <string.h>

#include <string>

namespace kolv_tool {

struct Secret {
    std::string text;
    Secret() = default;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { explicit_bzero(&text[0], text.size()); }
};

}  // namespace kolv_tool

#endif
