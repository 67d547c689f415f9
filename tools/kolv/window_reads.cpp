#include "window_reads.h"

#include <algorithm>

#include "kolv.h"
#include "progress.h"
#include "report.h"

namespace kolv_tool {

namespace {

// One ranged GET asks for at most this much; the library allows 16 MiB.
constexpr long long kReadChunk = 4 << 20;

// A read that starts at the end of the file is answered 416 with the size:
// for a read that did not ask for that start itself, it is the end.
bool at_end_of_file(long long offset, bool explicit_start)
{
    return !explicit_start && kolv_last_http_code() == 416 && kolv_range_total() == offset;
}

}  // namespace

int read_windows(const std::string &what, const std::string &path, const WindowPlan &plan,
                 const WindowSink &sink, Progress *bar)
{
    long long offset = plan.start, total = plan.total;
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
        int rc = kolv_download_range(path.c_str(), offset, last);
        if (rc != KOLV_OK) {
            if (total < 0 && at_end_of_file(offset, plan.explicit_start && offset == plan.start))
                return 0;
            return finish(what, rc);
        }
        if (plan.guarded && kolv_last_http_code() == 200)
            return kWindowsChanged;
        print_warnings();
        if (total >= 0 && kolv_range_total() >= 0 && kolv_range_total() != total) {
            // Bytes of two different files must not end up in one output.
            complain(what, "the file changed while it was read (" + std::to_string(total) +
                               " bytes, now " + std::to_string(kolv_range_total()) + ")");
            return exit_for_code(KOLV_ERR_TRANSPORT);
        }
        if (kolv_range_total() >= 0)
            total = kolv_range_total();
        size_t n = 0;
        const unsigned char *data = kolv_data(&n);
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
