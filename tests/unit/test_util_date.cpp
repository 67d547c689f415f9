// HTTP and ISO 8601 date parsing: accepted forms with their exact values,
// refused layouts, calendar and range bounds.
#include <gtest/gtest.h>

#include "kolv_util_date.h"

using namespace kolv;

namespace {

constexpr int64_t k1994 = 784111777000;  // 1994-11-06T08:49:37Z

struct Case {
    const char *text;
    int64_t ms;  // -1: refused
};

TEST(HttpDate, AcceptedForms)
{
    // The rows cover the three HTTP layouts: the usual one with a four-digit year, the older one
    // with dashes and a two-digit year, and the asctime form. Two-digit years turn at 70, so 69 is
    // 2069 and 70 is 1970. Second 60 gives the same value as second 59.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
        {"Sun, 06 Nov 1994 08:49:37 UTC", k1994},
        {"Sun, 06 Nov 1994 08:49:37 +0000", k1994},
        {"Sun, 6 Nov 1994 08:49:37 GMT", k1994},
        {" \t Sun, 06 Nov 1994 08:49:37 GMT \t ", k1994},
        {"Sun,06 Nov 1994 08:49:37 GMT", k1994},
        {"Sun, 06 Nov 1994 08:49:37GMT", k1994},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", k1994},  // the weekday is not examined
        {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
        {"Sun Nov  6 08:49:37 1994", k1994},
        {"Sun Nov 06 08:49:37 1994", k1994},
        {"Sun Nov 6 08:49:37 1994 ", k1994},
        {"Sun Nov  6 08:49:37 1994  ", k1994},
        {"Sunday, 06-Nov-69 08:49:37 GMT", 3150953377000},  // 2069
        {"Thursday, 06-Nov-70 08:49:37 GMT", 26729377000},  // 1970
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799000},
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600000},
        {"Sun, 06 Nov 1994 23:59:60 GMT", 784166399000},  // leap second as :59
    };
    for (const Case &c : cases)
        EXPECT_EQ(kolv_parse_http_date(c.text), c.ms) << c.text;
}

TEST(HttpDate, RefusedLayouts)
{
    // Month and zone names are case-sensitive and field widths are fixed, apart from the one-digit
    // day of the first layout. The 23-byte asctime row is refused although the same text with one
    // trailing space, 24 bytes, is accepted above. 1900 is not a leap year, while 2000 is.
    const char *refused[] = {
        "",
        "   ",
        "Sun, 06  Nov 1994 08:49:37 GMT",
        "Sun,  06 nov 1994 08:49:37 GMT",
        "Sun, 06 NOV 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 EST",
        "Sun, 06 Nov 1994 08:49:37 gmt",
        "Sun, 06 Nov 1994 08:49:37 +0100",
        "Sun, 06 Nov 1994 08:49:37 GMT x",
        "Sun, 06 Nov 1994 08:49:37 GMTx",
        "Sun, 06 Nov 1994 08:49:37",
        "Sun, 06 Nov 94 08:49:37 GMT",
        "Sun, 006 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 8:49:37 GMT",
        "Sun, 06 Nov 1994 08:49 GMT",
        "Sun, 06 Nov 1994 08.49.37 GMT",
        "Sunday, 6-Nov-94 08:49:37 GMT",
        "Sunday, 06-Nov-1994 08:49:37 GMT",
        "Sunday, 06 Nov 94 08:49:37 GMT",
        "Sun Nov 6 08:49:37 1994",  // 23 bytes
        "Sun Nov   6 08:49:37 1994",
        "Sun Nov  6 08:49:37 94  ",
        "Sun Nov  6 08:49:37 1994 GMT",
        "Sun  Nov 6 08:49:37 1994",
        "1994-11-06T08:49:37Z",
        // fields out of range
        "Sun, 00 Nov 1994 08:49:37 GMT",
        "Sun, 31 Nov 1994 08:49:37 GMT",
        "Sun, 29 Feb 1900 08:49:37 GMT",
        "Sun, 06 Nov 1600 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 1994 08:49:61 GMT",
    };
    for (const char *t : refused)
        EXPECT_EQ(kolv_parse_http_date(t), -1) << t;
    EXPECT_EQ(kolv_parse_http_date(nullptr), -1);
}

TEST(HttpDate, BeforeEpochIsNegative)
{
    // 1601 is the first year accepted, as 1600 is refused above. HTTP dates have whole seconds, so
    // real results are multiples of 1000 and cannot be confused with the -1 of a refusal.
    EXPECT_EQ(kolv_parse_http_date("Mon, 01 Jan 1601 00:00:00 GMT"), -11644473600000);
    EXPECT_EQ(kolv_parse_http_date("Wed, 31 Dec 1969 23:59:59 GMT"), -1000);
}

TEST(Iso8601, AcceptedForms)
{
    struct IsoCase {
        const char *text;
        int64_t ms;
        // Set to 1 when the text names no zone. The time is then read as UTC, and the caller
        // learns that this was assumed.
        int no_zone;
    };
    // Fractions are cut to milliseconds and not rounded: .05 gives 50, .123456 gives 123 and
    // .999999999 gives 999. An offset is subtracted, so 10:49:37+02:00 and 06:19:37-02:30 are both
    // 08:49:37 UTC.
    const IsoCase cases[] = {
        {"1994-11-06T08:49:37Z", k1994, 0},
        {"1994-11-06 08:49:37.5Z", k1994 + 500, 0},
        {"1994-11-06t08:49:37,123456Z", k1994 + 123, 0},
        {"1994-11-06T08:49:37.05z", k1994 + 50, 0},
        {"1994-11-06T08:49:37.999999999Z", k1994 + 999, 0},
        {"1994-11-06T10:49:37+02:00", k1994, 0},
        {"1994-11-06T10:49:37+0200", k1994, 0},
        {"1994-11-06T06:19:37-02:30", k1994, 0},
        {"1994-11-06T08:49:37+00:00", k1994, 0},
        {"1994-11-06T08:49:37", k1994, 1},
        {"1994-11-06T08:49:37.25", k1994 + 250, 1},
        {"  1994-11-06T08:49:37Z\t ", k1994, 0},
        {"1970-01-01T00:00:00Z", 0, 0},
        {"2024-02-29T00:00:00Z", 1709164800000, 0},
        {"2000-02-29T00:00:00Z", 951782400000, 0},
        {"1994-11-06T23:59:60Z", 784166399000, 0},
        {"1994-11-06T23:59:59Z", 784166399000, 0},
        {"9999-12-31T23:59:59.999Z", 253402300799999, 0},
    };
    for (const IsoCase &c : cases) {
        // Neither possible answer is -5, so the check below proves that the flag was written, also
        // when it is 0.
        int nz = -5;
        EXPECT_EQ(kolv_parse_iso8601(c.text, &nz), c.ms) << c.text;
        EXPECT_EQ(nz, c.no_zone) << c.text;
        EXPECT_EQ(kolv_parse_iso8601(c.text, nullptr), c.ms) << c.text;
    }
}

TEST(Iso8601, RefusedLayouts)
{
    // Only the extended calendar form with seconds passes, so compact, week and day-of-year dates
    // are refused. Offsets need two digits for hours and for minutes, up to 23 and 59. Years
    // before 1970 are refused outright here, whereas the HTTP parser returns a negative time for
    // them.
    const char *refused[] = {
        "",
        "1994-11-06",
        "1994-11-06T08:49Z",
        "19941106T084937Z",
        "1994-W45-7T08:49:37Z",
        "1994-310T08:49:37Z",
        "94-11-06T08:49:37Z",
        "1994-11-6T08:49:37Z",
        "1994-11-06X08:49:37Z",
        "1994-11-06T08:49:37.Z",
        "1994-11-06T08:49:37+24:00",
        "1994-11-06T08:49:37+02:60",
        "1994-11-06T08:49:37+02",
        "1994-11-06T08:49:37+2:00",
        "1994-11-06T08:49:37Z x",
        "1994-11-06T08:49:37 GMT",
        "1994-11-06T08:49:37ZZ",
        "2023-02-29T00:00:00Z",
        "1900-02-29T00:00:00Z",
        "1994-04-31T00:00:00Z",
        "1994-13-01T00:00:00Z",
        "1994-00-01T00:00:00Z",
        "1994-11-00T00:00:00Z",
        "1994-11-06T23:59:61Z",
        "1994-11-06T23:60:00Z",
        "1994-11-06T24:00:00Z",
        "1600-01-01T00:00:00Z",
        "1969-12-31T23:59:59Z",
    };
    for (const char *t : refused)
        EXPECT_EQ(kolv_parse_iso8601(t, nullptr), -1) << t;
    int nz = -5;
    EXPECT_EQ(kolv_parse_iso8601(nullptr, &nz), -1);
    // The flag is cleared even when there is no text to parse, so a caller never reads a stale
    // value.
    EXPECT_EQ(nz, 0);
}

TEST(Iso8601, OffsetCanEndBeforeEpoch)
{
    // Valid fields, but an instant before 1970 once the offset is applied:
    // negative, which callers treat as a refusal.
    EXPECT_LT(kolv_parse_iso8601("1970-01-01T00:30:00+01:00", nullptr), 0);
    // Half past midnight at one hour behind UTC is 01:30 UTC, which is 5400 seconds. With the
    // opposite offset the instant is 23:30 on the day before the epoch.
    EXPECT_EQ(kolv_parse_iso8601("1970-01-01T00:30:00-01:00", nullptr), 5400000);
}

}  // namespace
