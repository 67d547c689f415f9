// Slash-separated path helpers shared by the transfer commands.
#ifndef KOLV_TOOL_PATHS_H
#define KOLV_TOOL_PATHS_H

#include <string>

namespace kolv_tool {

// The last name of a path, trailing slashes ignored; "" for the root.
inline std::string last_name(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path.substr(path.rfind('/') + 1);
}

// Whether path names the base folder itself ("", "/", "//").
inline bool is_root_path(const std::string &path)
{
    return path.find_first_not_of('/') == std::string::npos;
}

}  // namespace kolv_tool

#endif
