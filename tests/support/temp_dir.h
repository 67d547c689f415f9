// Scratch directories of the tests and their servers, under $TMPDIR when it
// is set (else /tmp), so that a run can be pointed at a disk of its own.
#ifndef KOLV_TEST_TEMP_DIR_H
#define KOLV_TEST_TEMP_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// $TMPDIR, or /tmp when it is unset or empty.
inline std::string temp_root()
{
    const char *tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// A new directory (mode 0700) named PREFIX.XXXXXX under temp_root(); empty
// when it could not be made.
inline std::string make_temp_dir(const std::string &prefix)
{
    std::string dir = temp_root() + "/" + prefix + ".XXXXXX";
    return mkdtemp(&dir[0]) ? dir : std::string();
}

// Removes path with everything under it; nothing when it is not there.
inline void remove_tree(const std::string &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// A fresh temporary directory, removed with everything in it on destruction;
// path() is empty when it could not be made.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "kolv-test") : path_(make_temp_dir(prefix)) {}
    ~TempDir()
    {
        if (!path_.empty())
            remove_tree(path_);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

#endif
