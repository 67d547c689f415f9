// Listings as the tool shows them: the table, the description of one item,
// and the order of entries.
#ifndef KOLV_TOOL_LISTING_H
#define KOLV_TOOL_LISTING_H

#include <string>
#include <vector>

namespace kolv_tool {

// One listed entry, copied out of the library's item list (which the next
// list or stat replaces).
struct Entry {
    std::string href, path, name, content_type, etag;
    bool folder = false, hidden = false;
    long long size = -1, mtime_ms = -1, ctime_ms = -1;
};

// The items of the last list or stat.
std::vector<Entry> listed_entries();

enum class SortKey { kName, kSize, kTime };
// "name", "size" or "time"; false for anything else.
bool parse_sort_key(const std::string &text, SortKey *out);
// Folders first, then by key ascending (smallest, oldest), names breaking
// ties in the user's collation order.
void sort_entries(std::vector<Entry> *entries, SortKey key);
// The entries of a listing below several levels in the order of a tree:
// each folder followed by its own sorted entries, depth first.
std::vector<Entry> tree_order(std::vector<Entry> entries, SortKey key);

// The table: type, size, modified, and the name (or the path).
void print_table(const std::vector<Entry> &entries, bool full_paths);
// One entry, a "key value" line each.
void print_entry(const Entry &e);
// One JSON document: {"op":"list","path":...,"recursive":...,"count":N,
// "items":[...],"warnings":[...],"warning_count":N}.
void print_entries_json(const std::string &path, bool recursive, const std::vector<Entry> &entries,
                        const std::vector<std::string> &warnings);

}  // namespace kolv_tool

#endif
