/*
 * Turns the command's options into the keep-or-replace choice; a kept target is success, and
 * --quiet drops only the message.
 */
#include "write_policy.h"

#include <stdio.h>

#include "report.h"

namespace kolv_tool {

bool keeps_existing(const Args &args)
{
    return args.has("--no-clobber");
}

int report_kept(const Args &args, const std::string &target)
{
    if (!args.has("--quiet"))
        fprintf(stderr, "kolv: %s exists: kept (--no-clobber)\n", printable(target).c_str());
    return 0;
}

}  // namespace kolv_tool
