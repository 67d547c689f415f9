// Where downloaded bytes go: standard output ("-"); a stream (a FIFO, a
// device, a socket, which is connected to, or a descriptor named as
// /dev/stdout, /dev/fd/N or /proc/self/fd/N), written straight, since its
// reader wants the bytes and a rename would put a regular file in its
// place; or a local file written through a temporary file beside it that
// takes the final name only once everything has arrived, so that a failed
// read neither leaves a partial file under the final name nor harms a file
// that was there before.
#ifndef KOLV_TOOL_OUTPUT_H
#define KOLV_TOOL_OUTPUT_H

#include <stddef.h>

#include <string>

namespace kolv_tool {

bool is_stdout_name(const std::string &name);

// Whether path names a stream: something that exists and is neither a
// regular file nor a folder, followed through symlinks, or a descriptor.
bool is_stream(const std::string &path);

// Where a file written through a temporary file and a rename goes: the
// file a symlink points to (the link stays a link), else path itself.
std::string rename_target(const std::string &path);

// Writes all n bytes to fd, across short writes and interruptions; false
// with errno set when it cannot.
bool write_all(int fd, const unsigned char *data, size_t n);

class Output {
public:
    // target: a local file, or "-" (or "") for standard output.
    explicit Output(std::string target);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Creates the temporary file, or opens the stream (nothing for stdout).
    // False with the reason on stderr.
    bool open();
    bool write(const unsigned char *data, size_t n);
    // Flushes, and renames the temporary file onto the target (a stream is
    // closed).
    bool commit();
    // The temporary file's name, "" for stdout.
    const std::string &temp() const { return temp_; }

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace kolv_tool

#endif
