/*
 * Generates the benchmark's files from fixed seeds and writes them under a root directory.
 * write_library keeps the large file's bytes in the Library for later comparison, while track
 * contents can be rebuilt at any time from folder and track number.
 */
#include "tree.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool write_file(const std::string &path, const std::string &bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    return fd >= 0 && close(fd) == 0 && ok;
}

std::string noise(size_t n, uint64_t seed)
{
    std::string s(n, '\0');
    // The generator would stay at zero forever if it started there; the added 1 makes seed 0 start
    // from 1.
    uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        s[i] = (char)(x >> 24);
    }
    return s;
}

}  // namespace

std::string Library::folder(int i) const
{
    char b[32];
    snprintf(b, sizeof b, "scan/f%02d", i);
    return b;
}

std::string Library::track(int f, int k) const
{
    char b[48];
    snprintf(b, sizeof b, "/t%03d.flac", k);
    return folder(f) + b;
}

int Library::tracks_in(int f) const
{
    // The first folders take the remainder: 1003 files in 50 folders give folders 0 to 2 21 tracks
    // and the others 20.
    return files / folders + (f < files % folders ? 1 : 0);
}

std::string Library::track_bytes(int f, int k) const
{
    std::string s = noise(track_size, (uint64_t)(f * 1000 + k));
    std::string name = track(f, k);
    // track_size must be at least the length of the name, which overwrites the first bytes.
    memcpy(&s[0], name.data(), name.size());
    return s;
}

bool write_library(const std::string &root, Library *lib, std::string *error)
{
    lib->big_bytes = noise(lib->big_size, 77);
    if (!write_file(root + "/" + lib->big, lib->big_bytes)) {
        *error = "cannot write " + root + "/" + lib->big;
        return false;
    }
    mkdir((root + "/scan").c_str(), 0755);
    for (int f = 0; f < lib->folders; f++) {
        std::string dir = root + "/" + lib->folder(f);
        // An existing folder is an error too, so root must not already hold a scan tree.
        if (mkdir(dir.c_str(), 0755) != 0) {
            *error = "cannot create " + dir;
            return false;
        }
        for (int k = 0; k < lib->tracks_in(f); k++)
            if (!write_file(root + "/" + lib->track(f, k), lib->track_bytes(f, k))) {
                *error = "cannot write " + lib->track(f, k);
                return false;
            }
    }
    return true;
}
