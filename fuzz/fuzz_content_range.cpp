// Both readers of Content-Range values: the runner's (parse_content_range,
// lenient about blanks and signs by design, its callers judge the numbers)
// and the kit's strict one (tavrik_content_range). Invariants: the strict
// reader only accepts values whose numbers are non-negative and ordered and
// that it reads back the same when written out canonically; whatever the
// strict reader accepts in the full "a-b/total" or "*/total" form the runner
// reads to the same numbers; a value the runner refuses reports no total.
#include <string>

#include "fuzz_check.h"
#include "kolv_client_run.h"
#include "tavrik_http_collect.h"

using namespace kolv;

namespace {

std::string num(int64_t v) { return v < 0 ? "*" : std::to_string(v); }

// The canonical text of what the strict reader accepted.
std::string canonical(const char *v, int64_t a, int64_t b, int64_t total)
{
    std::string s = "bytes";
    bool slash = strchr(v, '/') != nullptr;
    if (a < 0 && !slash && strchr(v, '*') == nullptr)
        return s;
    s += " ";
    s += a < 0 ? "*" : std::to_string(a) + "-" + num(b);
    if (slash)
        s += "/" + num(total);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string v = fuzz_text(data, size);

    int64_t a, b, total;
    int rc = tavrik_content_range(v.c_str(), &a, &b, &total);
    FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc == 0) {
        FUZZ_CHECK(a >= -1 && b >= -1 && total >= -1);
        FUZZ_CHECK(b == -1 || (a >= 0 && a <= b));
        FUZZ_CHECK(total == -1 || a == -1 || b == -1 || a <= total);
        int64_t a2, b2, t2;
        std::string again = canonical(v.c_str(), a, b, total);
        FUZZ_CHECK(tavrik_content_range(again.c_str(), &a2, &b2, &t2) == 0);
        FUZZ_CHECK(a2 == a && b2 == b && t2 == total);
    }

    long long la, lb, lt;
    int lrc = parse_content_range(v.c_str(), &la, &lb, &lt);
    FUZZ_CHECK(lrc == 0 || lrc == -1);
    if (lrc != 0)
        FUZZ_CHECK(lt == -1);
    bool full_form = strchr(v.c_str(), '/') && (b >= 0 || a == -1);
    if (rc == 0 && full_form) {
        FUZZ_CHECK(lrc == 0);
        FUZZ_CHECK(la == a && lb == b && lt == total);
    }
    return 0;
}
