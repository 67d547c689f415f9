// What a download's LOCAL.part belongs to: the validator of the remote file
// it was started under (its strong entity tag, else its modification time
// as an HTTP date), kept in a small file beside it, LOCAL.part.validator,
// made and removed with it. get --continue resumes a .part only when its
// stamp is the file's validator now, and sends that one in If-Range, so a
// server whose file changed between the stat and the read answers whole.
// A file of its own rather than an extended attribute: those are missing
// on FAT and exFAT cards and sticks, Android's shared storage and older
// tmpfs, and lost by many copies; a file beside the .part works wherever
// the .part can be written, and shows what it is.
#ifndef KOLV_TOOL_PART_STAMP_H
#define KOLV_TOOL_PART_STAMP_H

#include <string>

#include "remote.h"

namespace kolv_tool {

// The validator of the remote file: its strong entity tag, else its
// modification time as an HTTP date; "" when it has neither.
std::string validator_of(const RemoteInfo &info);

// The stamp's name beside part.
std::string stamp_of(const std::string &part);

// Stamps part with validator: the stamp is made afresh, whatever was at its
// name removed without following it. False with errno set when it cannot.
bool write_stamp(const std::string &part, const std::string &validator);

// The validator part was stamped with; "" when there is no stamp, or none
// that reads as one (a symlink, a file too long to be one).
std::string read_stamp(const std::string &part);

void remove_stamp(const std::string &part);

}  // namespace kolv_tool

#endif
