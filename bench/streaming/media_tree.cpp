/*
 * Fills the servers' document trees with the same content: one large media file and a folder of
 * small numbered files. The large file is written once, into the first tree, and hard-linked into
 * the others, so all trees must be on one file system. The first failure ends the work with a
 * reason in *error and leaves what was already made.
 */
#include "media_tree.h"

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Incompressible bytes, so that nothing on the way can shrink them: one
// MiB of xorshift output, written over and over with the MiB's number at
// its start.
bool write_media(const std::string &path, long long size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string block(1 << 20, '\0');
    // Must not be zero, or xorshift would yield nothing but zeros.
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        memcpy(&block[i], &x, 8);
    }
    bool ok = true;
    for (long long at = 0; ok && at < size; at += static_cast<long long>(block.size())) {
        memcpy(&block[0], &at, sizeof at);
        // The last block is cut to what remains of size.
        size_t n = static_cast<size_t>(std::min<long long>(size - at, block.size()));
        ok = write(fd, block.data(), n) == static_cast<ssize_t>(n);
    }
    // close() stands first so that it also runs after a failed write.
    return close(fd) == 0 && ok;
}

bool write_small(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return fd >= 0 && close(fd) == 0 && ok;
}

}  // namespace

bool make_media_tree(const std::vector<std::string> &trees, long long file_size, MediaTree *out,
                     std::string *error)
{
    out->file_size = file_size;
    const std::string first = trees.front() + "/" + out->file;
    if (!write_media(first, file_size)) {
        *error = "cannot write " + first;
        return false;
    }
    for (const std::string &tree : trees) {
        std::string folder = tree + "/" + out->folder;
        // An existing folder is an error too, so each tree must be fresh.
        if (mkdir(folder.c_str(), 0755) != 0) {
            *error = "cannot create " + folder;
            return false;
        }
        for (int i = 1; i <= out->entries; ++i) {
            // Adding 1000 and dropping the first digit pads the number: 7 becomes 1007, then 007.
            std::string name = folder + "/track-" + std::to_string(1000 + i).substr(1) + ".flac";
            if (!write_small(name, "fLaC" + std::to_string(i))) {
                *error = "cannot write " + name;
                return false;
            }
        }
        std::string file = tree + "/" + out->file;
        if (tree != trees.front() && link(first.c_str(), file.c_str()) != 0) {
            *error = "cannot link " + file;
            return false;
        }
    }
    return true;
}
