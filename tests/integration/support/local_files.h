// Reading what a server holds on disk, and making test contents.
#ifndef KOLV_INTEGRATION_LOCAL_FILES_H
#define KOLV_INTEGRATION_LOCAL_FILES_H

#include <map>
#include <string>

struct DiskEntry {
    bool is_dir = false;
    long long size = -1;
    long long mtime_s = -1;
};

// The file's bytes; "<missing>" when it cannot be read, which no test
// content ever equals.
std::string file_bytes(const std::string &path);

bool exists(const std::string &path);

// The entries of a directory by name, without "." and "..".
std::map<std::string, DiskEntry> list_dir(const std::string &dir);

// n bytes that differ for every seed and do not repeat within 251 bytes,
// so a window shifted by any offset does not match.
std::string pattern(size_t n, unsigned seed);

#endif
