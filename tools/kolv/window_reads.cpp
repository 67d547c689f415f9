#include "window_reads.h"

#include <algorithm>
#include <vector>

#include "dav.h"
#include "kolv.h"
#include "progress.h"
#include "report.h"

namespace kolv_tool {

namespace {

// One ranged GET asks for at most this much; the library allows 16 MiB.
constexpr long long kReadChunk = 4 << 20;

// A read that starts at the end of the file is answered 416 with the size:
// for a read that did not ask for that start itself, it is the end.
bool at_end_of_file(long long offset, bool explicit_start, long long told)
{
    return !explicit_start && last_http() == 416 && told == offset;
}

}  // namespace

int read_windows(const std::string &what, const std::string &path, const WindowPlan &plan,
                 const WindowSink &sink, Progress *bar)
{
    long long offset = plan.start, total = plan.total;
    std::vector<unsigned char> window;
    for (;;) {
        // A start the user gave beyond the end still goes to the server as
        // asked, whose 416 says so; otherwise nothing left means no request.
        bool asked_past_end = plan.explicit_start && offset == plan.start && offset > 0 &&
                              total >= 0 && offset >= total;
        // The last byte wanted: the plan's end, cut to the file's size.
        long long last_wanted = plan.end;
        if (total >= 0 && !asked_past_end && (last_wanted < 0 || last_wanted >= total))
            last_wanted = total - 1;
        if (!asked_past_end && total >= 0 && offset >= total)
            return 0;
        if (last_wanted >= 0 && offset > last_wanted)
            return 0;
        long long last = offset + kReadChunk - 1;
        if (last_wanted >= 0)
            last = std::min(last, last_wanted);
        const long long want = last - offset + 1;
        long long told = -1;
        int rc = dav_read(path, offset, last, &window, &told);
        if (rc != KOLV_OK) {
            if (total < 0 &&
                at_end_of_file(offset, plan.explicit_start && offset == plan.start, told))
                return 0;
            return finish(what, rc);
        }
        // A session's read takes a 416 as the end of the file; a start the
        // user gave there is an error all the same.
        if (window.empty() && last_http() == 416 && plan.explicit_start && offset == plan.start) {
            complain(what, "GET " + path + ": HTTP 416 Range Not Satisfiable: the file has " +
                               std::to_string(told >= 0 ? told : total) + " bytes");
            return exit_for_code(KOLV_ERR_HTTP);
        }
        if (plan.guarded && last_http() == 200)
            return kWindowsChanged;
        print_warnings();
        if (total >= 0 && told >= 0 && told != total) {
            // Bytes of two different files must not end up in one output.
            complain(what, "the file changed while it was read (" + std::to_string(total) +
                               " bytes, now " + std::to_string(told) + ")");
            return exit_for_code(KOLV_ERR_TRANSPORT);
        }
        if (told >= 0)
            total = told;
        size_t n = window.size();
        const unsigned char *data = window.data();
        // Never a byte past the size the server itself gave.
        if (total >= 0 && (long long)n > total - offset)
            n = total > offset ? (size_t)(total - offset) : 0;
        if (n > 0 && !sink(data, n))
            return kExitUsage;
        offset += (long long)n;
        if (bar)
            bar->update(offset);
        bool more_expected = total >= 0 && offset < total && (plan.end < 0 || offset <= plan.end);
        if (n == 0 && more_expected) {
            complain(what, "the server stopped at byte " + std::to_string(offset) + " of " +
                               std::to_string(total));
            return exit_for_code(KOLV_ERR_TRANSPORT);
        }
        // Without a size, a short window is the end of the file.
        if (n == 0 || (total < 0 && (long long)n < want))
            return 0;
    }
}

}  // namespace kolv_tool
