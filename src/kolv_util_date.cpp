// HTTP dates (RFC 1123, RFC 850, asctime) and ISO 8601 date-times. The day
// number is computed here rather than with timegm so that no zone database,
// locale or libm is involved and the result is the same on every platform.
#include "kolv_util_date.h"

#include <stdio.h>
#include <string.h>

namespace kolv {

namespace {

struct fields {
    int year, mon, day, hour, min, sec;
};

constexpr int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr char month_names[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

const char *skip_blanks(const char *p)
{
    while (is_blank(*p))
        p++;
    return p;
}

bool expect(const char *&p, char c)
{
    if (*p != c)
        return false;
    p++;
    return true;
}

// Exactly n digits; the terminator stops the scan since it is no digit.
bool digits(const char *&p, int n, int *out)
{
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (!is_digit(p[i]))
            return false;
        v = v * 10 + (p[i] - '0');
    }
    p += n;
    *out = v;
    return true;
}

// A day of one or two digits.
bool day_1_2(const char *&p, int *out)
{
    if (!is_digit(*p))
        return false;
    int v = *p++ - '0';
    if (is_digit(*p))
        v = v * 10 + (*p++ - '0');
    *out = v;
    return true;
}

// Exact case on purpose: servers send the English abbreviations, and
// accepting "jan" would also accept texts no HTTP server produces.
int month_of(const char *p)
{
    for (int m = 0; m < 12; m++) {
        const char *n = month_names + 3 * m;
        if (p[0] == n[0] && p[1] == n[1] && p[2] == n[2])
            return m + 1;
    }
    return 0;
}

bool month(const char *&p, int *out)
{
    *out = month_of(p);
    if (!*out)
        return false;
    p += 3;
    return true;
}

bool hms(const char *&p, fields *t)
{
    return digits(p, 2, &t->hour) && expect(p, ':') && digits(p, 2, &t->min) && expect(p, ':') &&
           digits(p, 2, &t->sec);
}

bool is_leap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int dim(int y, int m)
{
    return m == 2 && is_leap(y) ? 29 : d[m - 1];
}

// Days since 1970-01-01 in the proleptic Gregorian calendar, counted in
// 400-year eras of 146097 days with the year starting in March so that the
// leap day falls at its end.
int64_t days_from_civil(int64_t y, int m, int day)
{
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t mk_ms(const fields &t, int ms)
{
    if (t.day < 1 || t.year < 1601 || t.year > 9999 || t.mon < 1 || t.mon > 12)
        return -1;
    if (t.sec < 0 || t.sec > 60 || t.min < 0 || t.min > 59 || t.hour < 0 || t.hour > 23 ||
        t.day > dim(t.year, t.mon))
        return -1;
    int sec = t.sec == 60 ? 59 : t.sec;  // a leap second is not representable
    int64_t days = days_from_civil(t.year, t.mon, t.day);
    return (days * 86400 + t.hour * 3600 + t.min * 60 + sec) * 1000 + ms;
}

// The zone of the RFC 1123 and RFC 850 forms and what may follow it.
bool http_zone(const char *p)
{
    p = skip_blanks(p);
    if (strncmp(p, "GMT", 3) == 0 || strncmp(p, "UTC", 3) == 0)
        p += 3;
    else if (strncmp(p, "+0000", 5) == 0)
        p += 5;
    else
        return false;
    return *skip_blanks(p) == '\0';
}

// Sun, 06 Nov 1994 08:49:37 GMT
bool rfc1123(const char *p, fields *t)
{
    return day_1_2(p, &t->day) && expect(p, ' ') && month(p, &t->mon) && expect(p, ' ') &&
           digits(p, 4, &t->year) && expect(p, ' ') && hms(p, t) && http_zone(p);
}

// Sunday, 06-Nov-94 08:49:37 GMT
bool rfc850(const char *p, fields *t)
{
    int yy;
    if (!(digits(p, 2, &t->day) && expect(p, '-') && month(p, &t->mon) && expect(p, '-') &&
          digits(p, 2, &yy) && expect(p, ' ') && hms(p, t) && http_zone(p)))
        return false;
    t->year = yy < 70 ? 2000 + yy : 1900 + yy;
    return true;
}

// Sun Nov  6 08:49:37 1994 (the weekday at p is not examined)
bool asctime_form(const char *p, fields *t)
{
    if (strnlen(p, 24) < 24)
        return false;
    p += 3;
    if (!(expect(p, ' ') && month(p, &t->mon) && expect(p, ' ')))
        return false;
    expect(p, ' ');  // the padding of a one-digit day
    return day_1_2(p, &t->day) && expect(p, ' ') && hms(p, t) && expect(p, ' ') &&
           digits(p, 4, &t->year) && *skip_blanks(p) == '\0';
}

}  // namespace

int64_t kolv_parse_http_date(const char *s)
{
    if (!s)
        return -1;
    const char *p = skip_blanks(s);
    const char *comma = strchr(p, ',');
    fields t;
    bool ok;
    if (comma && comma - p == 3)
        ok = rfc1123(skip_blanks(comma + 1), &t);
    else if (comma && comma - p > 3)
        ok = rfc850(skip_blanks(comma + 1), &t);
    else
        ok = asctime_form(p, &t);
    return ok ? mk_ms(t, 0) : -1;
}

int64_t kolv_parse_iso8601(const char *s, int *no_zone)
{
    if (no_zone)
        *no_zone = 0;
    if (!s)
        return -1;
    const char *p = skip_blanks(s);
    fields t;
    if (!(digits(p, 4, &t.year) && expect(p, '-') && digits(p, 2, &t.mon) && expect(p, '-') &&
          digits(p, 2, &t.day)))
        return -1;
    if (*p != 'T' && *p != 't' && *p != ' ')
        return -1;
    p++;
    if (!hms(p, &t))
        return -1;

    int ms = 0;
    if (*p == '.' || *p == ',') {
        p++;
        if (!is_digit(*p))
            return -1;
        for (int scale = 100; is_digit(*p); p++, scale /= 10)
            ms += (*p - '0') * scale;  // digits past the third count zero
    }

    int64_t offset_ms = 0;
    if (*p == 'Z' || *p == 'z') {
        p++;
    } else if (*p == '+' || *p == '-') {
        int sign = *p++ == '-' ? -1 : 1;
        int oh, om;
        if (!digits(p, 2, &oh))
            return -1;
        expect(p, ':');
        if (!digits(p, 2, &om) || oh > 23 || om > 59)
            return -1;
        offset_ms = sign * (int64_t)(oh * 3600 + om * 60) * 1000;
    } else if (no_zone) {
        *no_zone = 1;
    }
    if (*skip_blanks(p) != '\0')
        return -1;

    int64_t local = mk_ms(t, ms);
    if (local < 0)
        return -1;
    return local - offset_ms;
}

int kolv_format_http_date(int64_t ms, char *out, size_t cap)
{
    static const char *const wday[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char *const mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int64_t last_ms = INT64_C(253402300799) * 1000;  // 9999-12-31T23:59:59Z
    if (cap)
        out[0] = '\0';
    if (ms < 0 || ms > last_ms + 999 || cap < 30)
        return -1;
    int64_t secs = ms / 1000, days = secs / 86400, rem = secs % 86400;
    // Days to a civil date (Howard Hinnant's algorithm), for days >= 0.
    int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    int d = (int)(doy - (153 * mp + 2) / 5 + 1), m = (int)(mp < 10 ? mp + 3 : mp - 9);
    int y = (int)(yoe + era * 400 + (m <= 2));
    snprintf(out, cap, "%s, %02d %s %04d %02d:%02d:%02d GMT", wday[days % 7], d, mon[m - 1], y,
             (int)(rem / 3600), (int)(rem / 60 % 60), (int)(rem % 60));
    return 0;
}

}  // namespace kolv
