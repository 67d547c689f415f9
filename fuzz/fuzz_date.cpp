// Both date parsers on the same text. Invariants: a result is -1 or a time
// in the years the parsers accept; the time of an accepted text, written
// out again in each accepted form, parses back to the same value; blanks
// around a text change nothing (except that trailing blanks may bring a
// short asctime text to its required 24 bytes, as designed); the no_zone
// report is optional and never changes the value.
#include <stdarg.h>

#include <string>

#include "fuzz_check.h"
#include "kolv_util_date.h"

using namespace kolv;

namespace {

const int64_t DAY_MS = 86400000;
const int64_t MS_1601 = -11644473600000;     // 1601-01-01T00:00:00Z
const int64_t MS_10000 = 253402300800000;    // 10000-01-01T00:00:00Z

struct civil {
    int64_t year;
    int mon, day, hour, min, sec, ms, wday;
};

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Calendar fields of a time, by the well-known days-to-civil algorithm.
civil fields_of(int64_t t)
{
    int64_t days = floor_div(t, DAY_MS);
    int64_t rest = t - days * DAY_MS;
    civil c;
    c.ms = (int)(rest % 1000);
    c.sec = (int)(rest / 1000 % 60);
    c.min = (int)(rest / 60000 % 60);
    c.hour = (int)(rest / 3600000);
    c.wday = (int)(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
    int64_t z = days + 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    c.day = (int)(doy - (153 * mp + 2) / 5 + 1);
    c.mon = (int)(mp < 10 ? mp + 3 : mp - 9);
    c.year = yoe + era * 400 + (c.mon <= 2);
    return c;
}

const char *const WDAY[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const WDAY_LONG[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char *const MON[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char b[128];
    va_list ap;
    va_start(ap, f);
    vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return b;
}

void check_http(int64_t t)
{
    FUZZ_CHECK(t % 1000 == 0 && t >= MS_1601 && t < MS_10000);
    civil c = fields_of(t);
    FUZZ_CHECK(kolv_parse_http_date(fmt("%s, %02d %s %04lld %02d:%02d:%02d GMT", WDAY[c.wday],
                                        c.day, MON[c.mon - 1], (long long)c.year, c.hour, c.min,
                                        c.sec)
                                        .c_str()) == t);
    FUZZ_CHECK(kolv_parse_http_date(fmt("%s %s %2d %02d:%02d:%02d %04lld", WDAY[c.wday],
                                        MON[c.mon - 1], c.day, c.hour, c.min, c.sec,
                                        (long long)c.year)
                                        .c_str()) == t);
    if (c.year >= 1970 && c.year <= 2069)
        FUZZ_CHECK(kolv_parse_http_date(fmt("%s, %02d-%s-%02d %02d:%02d:%02d GMT",
                                            WDAY_LONG[c.wday], c.day, MON[c.mon - 1],
                                            (int)(c.year % 100), c.hour, c.min, c.sec)
                                            .c_str()) == t);
}

void check_iso(int64_t t)
{
    civil c = fields_of(t);
    int no_zone = -1;
    std::string z = fmt("%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", (long long)c.year, c.mon, c.day,
                        c.hour, c.min, c.sec, c.ms);
    FUZZ_CHECK(kolv_parse_iso8601(z.c_str(), &no_zone) == t && no_zone == 0);
    std::string local = fmt("%04lld-%02d-%02d %02d:%02d:%02d,%03d", (long long)c.year, c.mon,
                            c.day, c.hour, c.min, c.sec, c.ms);
    FUZZ_CHECK(kolv_parse_iso8601(local.c_str(), &no_zone) == t && no_zone == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string s = fuzz_text(data, size);
    std::string padded = " \t" + s + "\t ";

    int64_t h = kolv_parse_http_date(s.c_str());
    FUZZ_CHECK(kolv_parse_http_date((" \t" + s).c_str()) == h);
    if (h != -1) {
        FUZZ_CHECK(kolv_parse_http_date(padded.c_str()) == h);
        check_http(h);
    }

    int no_zone = -1;
    int64_t t = kolv_parse_iso8601(s.c_str(), &no_zone);
    FUZZ_CHECK(no_zone == 0 || no_zone == 1);
    FUZZ_CHECK(kolv_parse_iso8601(s.c_str(), nullptr) == t);
    int padded_no_zone = -1;
    FUZZ_CHECK(kolv_parse_iso8601(padded.c_str(), &padded_no_zone) == t);
    FUZZ_CHECK(padded_no_zone == no_zone);
    if (t != -1) {
        // A zone offset moves a time by less than a day, also out of the
        // years that the fields may name.
        FUZZ_CHECK(t > -DAY_MS && t < MS_10000 + DAY_MS);
        if (t >= 0 && t < MS_10000)
            check_iso(t);
    }
    return 0;
}
