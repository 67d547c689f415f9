// A whole file as bytes, for tests that check what was written.
#ifndef KOLV_TEST_READ_FILE_H
#define KOLV_TEST_READ_FILE_H

#include <fstream>
#include <sstream>
#include <string>

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

#endif
