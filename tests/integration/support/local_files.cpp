/*
 * Reads files and directories straight from disk and generates repeatable test bytes.
 */
#include "local_files.h"
#include "read_file.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

std::string file_bytes(const std::string &path)
{
    return exists(path) ? read_file(path) : "<missing>";
}

bool exists(const std::string &path)
{
    // lstat does not follow links, so a dangling symlink still counts as existing.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::map<std::string, DiskEntry> list_dir(const std::string &dir)
{
    std::map<std::string, DiskEntry> out;
    DIR *d = opendir(dir.c_str());
    // An unopenable directory looks the same as an empty one.
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        if (lstat((dir + "/" + e->d_name).c_str(), &st) != 0)
            continue;
        DiskEntry &de = out[e->d_name];
        de.is_dir = S_ISDIR(st.st_mode);
        de.size = st.st_size;
        de.mtime_s = st.st_mtime;
    }
    closedir(d);
    return out;
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    // The last term shifts each 251-byte block by one: with seed 3, byte 0 is 93 and byte 251 is
    // 94.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i % 251) * 7 + seed * 31 + i / 251);
    return s;
}
