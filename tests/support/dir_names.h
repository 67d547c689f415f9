// What a test leaves in a folder, to prove that nothing else was left there.
#ifndef KOLV_TEST_DIR_NAMES_H
#define KOLV_TEST_DIR_NAMES_H

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

// The names in dir without the hidden ones, sorted; empty when dir cannot
// be read.
inline std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

#endif
