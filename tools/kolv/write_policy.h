// The one rule for a target that exists already, shared by every command
// that writes a file: put, get and the tree transfers replace it (as cp and
// scp do), -n/--no-clobber keeps it. mv and cp on the server never replace
// one: the library moves and copies with Overwrite: F, and a replace done
// as delete-then-move could lose the target when the move then fails.
#ifndef KOLV_TOOL_WRITE_POLICY_H
#define KOLV_TOOL_WRITE_POLICY_H

#include <string>

#include "args.h"

namespace kolv_tool {

// Whether -n/--no-clobber was given.
bool keeps_existing(const Args &args);

// Says that target was kept (unless -q) and returns 0: keeping is success.
int report_kept(const Args &args, const std::string &target);

}  // namespace kolv_tool

#endif
