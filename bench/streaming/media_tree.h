// The files the streaming benchmark serves: one large media file and a
// folder of tracks to list, written once and hard-linked into the WebDAV
// tree of every server of the run.
#ifndef KOLV_BENCH_STREAMING_MEDIA_TREE_H
#define KOLV_BENCH_STREAMING_MEDIA_TREE_H

#include <string>
#include <vector>

struct MediaTree {
    std::string file = "media.bin";  // relative to each tree
    long long file_size = 0;
    std::string folder = "album";    // entries small files inside
    int entries = 100;
};

// Writes the tree into trees[0] and links it into the others; false with
// *error set when that fails.
bool make_media_tree(const std::vector<std::string> &trees, long long file_size, MediaTree *out,
                     std::string *error);

#endif
