/*
 * Copies the library's current items into entries, orders them and prints them as a table, as key
 * and value lines or as JSON. Entries are values of their own, so they can be sorted and regrouped
 * after the library's list has changed. A flat listing goes through sort_entries alone; tree_order
 * groups entries by parent and applies that same sort to each level. Unknown sizes and times
 * travel as negative numbers, which the text forms replace by a sign and JSON passes on unchanged.
 */
#include "listing.h"

#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "kolv.h"
#include "report.h"

namespace kolv_tool {

namespace {

// A negative time means unknown and shows as "-", while 0 is a real moment, the start of the Unix
// epoch. Milliseconds are dropped: 1500 becomes second 1.
std::string local_time(long long ms)
{
    if (ms < 0)
        return "-";
    time_t t = (time_t)(ms / 1000);
    struct tm tm;
    char buf[32];
    if (!localtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm))
        return "-";
    return buf;
}

std::string size_text(bool folder, long long size)
{
    if (folder)
        return "-";
    // "?" marks a file whose size is not known, as distinct from the "-" of a folder.
    return size < 0 ? "?" : std::to_string(size);
}

}  // namespace

std::vector<Entry> listed_entries()
{
    std::vector<Entry> out;
    int n = kolv_item_count();
    for (int i = 0; i < n; i++) {
        Entry e;
        e.href = kolv_item_href(i);
        e.path = kolv_item_path(i);
        e.name = kolv_item_display_name(i);
        e.content_type = kolv_item_content_type(i);
        e.etag = kolv_item_etag(i);
        // Only an answer of exactly 1 counts as yes; any other value makes the entry a file.
        e.folder = kolv_item_is_collection(i) == 1;
        e.hidden = kolv_item_is_hidden(i) == 1;
        e.size = kolv_item_content_length(i);
        e.mtime_ms = kolv_item_last_modified(i);
        e.ctime_ms = kolv_item_creation_date(i);
        out.push_back(std::move(e));
    }
    return out;
}

bool parse_sort_key(const std::string &text, SortKey *out)
{
    if (text == "name")
        *out = SortKey::kName;
    else if (text == "size")
        *out = SortKey::kSize;
    else if (text == "time")
        *out = SortKey::kTime;
    else
        return false;
    return true;
}

void sort_entries(std::vector<Entry> *entries, SortKey key)
{
    // Names in the user's collation (LANG, LC_ALL); byte order in the C locale.
    setlocale(LC_COLLATE, "");
    // The sort is stable, so entries that tie on everything, down to the collated name, keep the
    // order they came in.
    std::stable_sort(entries->begin(), entries->end(), [key](const Entry &a, const Entry &b) {
        if (a.folder != b.folder)
            return a.folder;
        // An unknown size of -1 sorts before an empty file of size 0; unknown times likewise come
        // before known ones.
        if (key == SortKey::kSize && a.size != b.size)
            return a.size < b.size;
        if (key == SortKey::kTime && a.mtime_ms != b.mtime_ms)
            return a.mtime_ms < b.mtime_ms;
        return strcoll(a.name.c_str(), b.name.c_str()) < 0;
    });
}

std::vector<Entry> tree_order(std::vector<Entry> entries, SortKey key)
{
    // "/a/b" gives "/a"; "/a", "/" and a path without a slash all give "/".
    auto parent_of = [](const std::string &path) {
        size_t slash = path.rfind('/');
        return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    };
    std::map<std::string, std::vector<Entry>> children;
    std::set<std::string> listed;
    // All paths are gathered before any entry is placed, because a child may come before its
    // parent in the listing.
    for (const Entry &e : entries)
        listed.insert(e.path);
    // The top level: entries whose parent is not itself in the listing.
    std::vector<Entry> top;
    for (Entry &e : entries) {
        std::string parent = parent_of(e.path);
        // "/" is its own parent by parent_of. Without the second test it would be filed below
        // itself and never reached from the top level.
        if (listed.count(parent) && parent != e.path)
            children[parent].push_back(std::move(e));
        else
            top.push_back(std::move(e));
    }
    std::vector<Entry> out;
    // Given "/b", "/a/x" and "/a", with "/a" and "/b" as folders, top holds "/b" and "/a". Sorting
    // by name puts "/a" first, its child "/a/x" follows at once, and "/b" comes last.
    std::function<void(std::vector<Entry> &)> emit = [&](std::vector<Entry> &level) {
        sort_entries(&level, key);
        for (Entry &e : level) {
            // The path is copied because the next line moves the entry away, and it is still
            // needed to find the children.
            std::string path = e.path;
            out.push_back(std::move(e));
            auto it = children.find(path);
            if (it != children.end()) {
                // The children leave the map before the recursion, so a second entry with the same
                // path does not print them again.
                std::vector<Entry> below = std::move(it->second);
                children.erase(it);
                emit(below);
            }
        }
    };
    emit(top);
    return out;
}

void print_table(const std::vector<Entry> &entries, bool full_paths)
{
    // Starts at the length of the heading "SIZE" and grows to the longest size text: a file of
    // 1234567 bytes makes the column 7 wide.
    size_t width = 4;
    for (const Entry &e : entries)
        width = std::max(width, size_text(e.folder, e.size).size());
    printf("TYPE  %*s  %-16s  NAME\n", (int)width, "SIZE", "MODIFIED");
    for (const Entry &e : entries)
        printf("%-4s  %*s  %-16s  %s%s\n", e.folder ? "dir" : "file", (int)width,
               size_text(e.folder, e.size).c_str(), local_time(e.mtime_ms).c_str(),
               printable(full_paths ? e.path : e.name).c_str(), e.folder ? "/" : "");
}

void print_entry(const Entry &e)
{
    auto line = [](const char *key, const std::string &value) {
        printf("%-13s %s\n", key, printable(value).c_str());
    };
    line("path", e.path);
    line("name", e.name);
    line("type", e.folder ? "folder" : "file");
    line("size", size_text(e.folder, e.size));
    line("modified", local_time(e.mtime_ms));
    line("created", local_time(e.ctime_ms));
    line("content-type", e.content_type);
    line("etag", e.etag);
    line("href", e.href);
    line("hidden", e.hidden ? "yes" : "no");
}

void print_entries_json(const std::string &path, bool recursive, const std::vector<Entry> &entries,
                        const std::vector<std::string> &warnings)
{
    // Sizes and times are written as raw numbers, -1 included, so a reader of the document must
    // treat negative values as unknown.
    std::string doc = "{\"op\":\"list\",\"path\":" + json_quote(path) +
                      ",\"recursive\":" + (recursive ? "true" : "false") +
                      ",\"count\":" + std::to_string(entries.size()) + ",\"items\":[";
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry &e = entries[i];
        // The separator is wrapped in std::string because two plain C strings cannot be joined
        // with +.
        doc +=
            std::string(i ? "," : "") + "{\"href\":" + json_quote(e.href) +
            ",\"path\":" + json_quote(e.path) + ",\"name\":" + json_quote(e.name) +
            ",\"folder\":" + (e.folder ? "true" : "false") + ",\"size\":" + std::to_string(e.size) +
            ",\"mtime_ms\":" + std::to_string(e.mtime_ms) +
            ",\"ctime_ms\":" + std::to_string(e.ctime_ms) +
            ",\"content_type\":" + json_quote(e.content_type) + ",\"etag\":" + json_quote(e.etag) +
            ",\"hidden\":" + (e.hidden ? "true" : "false") + "}";
    }
    doc += "],\"warnings\":[";
    for (size_t i = 0; i < warnings.size(); i++)
        doc += std::string(i ? "," : "") + json_quote(warnings[i]);
    doc += "],\"warning_count\":" + std::to_string(warnings.size()) + "}";
    printf("%s\n", doc.c_str());
}

}  // namespace kolv_tool
