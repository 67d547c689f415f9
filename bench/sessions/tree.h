// The media library the sessions benchmark scans: folders of small tracks
// (the first 64 KiB of each is what a player reads for its tags) and one
// large file for random reads, with the bytes of every file kept to check
// what a client read.
#ifndef KOLV_BENCH_SESSIONS_TREE_H
#define KOLV_BENCH_SESSIONS_TREE_H

#include <string>
#include <vector>

struct Library {
    int folders = 50;
    int files = 1000;  // spread evenly over the folders
    size_t track_size = 96 * 1024;
    std::string big = "big.bin";  // for random reads
    size_t big_size = 64u << 20;

    std::string folder(int i) const;             // "scan/f07"
    std::string track(int folder, int k) const;  // "scan/f07/t013.flac"
    int tracks_in(int folder) const;
    std::string big_bytes;  // the big file's contents
    // The bytes of a track start with its path, so a read of the wrong one shows.
    std::string track_bytes(int folder, int k) const;
};

// Writes the library into the WebDAV tree at root; false with *error set.
bool write_library(const std::string &root, Library *lib, std::string *error);

#endif
