/*
 * Builds synthetic WebDAV listings in two server layouts from a folder path and a file count.
 * Name, media type, size and time of a file are computed from its index, then written as XML
 * through the escaping helpers. multistatus_body returns the whole text as one string, while
 * multistatus_write_nginx empties a buffer into a FILE as it goes. Both repeat the same base time
 * and formulas, so changing one alone makes them describe different folders.
 */
#include "multistatus_gen.h"

#include <stdint.h>
#include <stdio.h>

#include <iterator>

namespace {

// Artists and titles whose letters span Latin-1, Latin Extended, Cyrillic
// and CJK, so hrefs carry two- and three-byte escapes as real libraries do.
const char *const k_artists[] = {
    "Björk", "Sigur Rós", "Mötley Crüe", "Ólafur Arnalds", "Antonín Dvořák",
    "Simon & Garfunkel", "Пётр Чайковский", "坂本龍一", "Beyoncé", "Jean-Michel Jarre",
};
const char *const k_titles[] = {
    "Jóga", "Hoppípolla", "Kickstart My Heart", "Saman", "Symfonie č. 9",
    "The Boxer", "Лебединое озеро", "Merry Christmas Mr. Lawrence", "Halo", "Oxygène 4",
};

struct media_kind {
    const char *ext;
    const char *ctype;
};
const media_kind k_kinds[] = {
    {"flac", "audio/flac"}, {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"},
    {"ogg", "audio/ogg"},   {"mp4", "video/mp4"},  {"jpg", "image/jpeg"},
};


// Bytes Apache leaves raw in a path segment; everything else is escaped
// with lower-case hex digits.
bool raw_in_href(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '(' || c == ')' || c == '&' ||
           c == '!' || c == '\'' || c == ',' || c == '=' || c == '+';
}

// Encodes UTF-8 one byte at a time: "ö" is c3 b6 and becomes "%c3%b6". The loop variable is
// unsigned so that c >> 4 stays within 0 to 15 for bytes above 7f.
void append_href_segment(std::string &out, const std::string &name)
{
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : name) {
        // Has to come before raw_in_href, which accepts & and would let it into the XML bare.
        if (c == '&') {
            out += "&amp;";  // raw in the URL, quoted for the XML
        } else if (raw_in_href(c)) {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

// Going byte by byte is fine for UTF-8, as the bytes of a multi-byte character are 80 or above and
// can't equal & or <.
void append_xml_text(std::string &out, const std::string &s)
{
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civil(int64_t days, int *y, int *m, int *d)
{
    // Counts from 1 March of year 0, which puts a leap day at the end of its year. Day 19448 (1
    // April 2023) becomes 738916.
    days += 719468;
    // An era is 400 years. The subtraction makes the division round down for negative days. In the
    // example era is 5 and doe 8431.
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    // Leap days come out before the division by 365: (8431 - 5) / 365 is year 23 of the era, which
    // leaves doy 31.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so doy 31 gives mp 1 and the date is day 1 of month 4. January
    // and February are 10 and 11 and belong to the next calendar year, hence the + 1 for them.
    int64_t mp = (5 * doy + 2) / 153;
    *d = (int)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *y = (int)(yoe + era * 400 + (*m <= 2));
}

struct stamp {
    char rfc1123[40];
    char iso8601[32];
};

stamp make_stamp(int64_t t)
{
    // Begins with Thursday because 1 January 1970 was one; 19448 % 7 is 2, a Saturday.
    static const char *const wd[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char *const mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t days = t / 86400, secs = t % 86400;
    int y, m, d;
    civil(days, &y, &m, &d);
    int hh = (int)(secs / 3600), mm = (int)(secs / 60 % 60), ss = (int)(secs % 60);
    stamp s;
    snprintf(s.rfc1123, sizeof s.rfc1123, "%s, %02d %s %04d %02d:%02d:%02d GMT", wd[days % 7], d,
             mon[m - 1], y, hh, mm, ss);
    snprintf(s.iso8601, sizeof s.iso8601, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, m, d, hh, mm, ss);
    return s;
}

// D, ns0 and the lp1 of each response all stand for DAV:, so a parser must resolve prefixes to
// match these elements.
const char k_head[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"DAV:\">\n";
const char k_response_open[] =
    "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">\n<D:href>";
// Closes the response as well, so it has to follow append_props as the last piece.
const char k_missing[] =
    "<D:propstat>\n<D:prop>\n<ns0:iscollection/>\n<ns0:ishidden/>\n</D:prop>\n"
    "<D:status>HTTP/1.1 404 Not Found</D:status>\n</D:propstat>\n</D:response>\n";

void append_props(std::string &out, bool collection, int64_t length, int64_t mtime,
                  const std::string &name, const char *ctype)
{
    stamp st = make_stamp(mtime);
    char line[160];
    out += "<D:propstat>\n<D:prop>\n";
    out += collection ? "<lp1:resourcetype><D:collection/></lp1:resourcetype>\n"
                      : "<lp1:resourcetype/>\n";
    out += "<lp1:creationdate>";
    out += st.iso8601;
    out += "</lp1:creationdate>\n";
    if (!collection) {
        snprintf(line, sizeof line, "<lp1:getcontentlength>%lld</lp1:getcontentlength>\n",
                 (long long)length);
        out += line;
    }
    out += "<lp1:getlastmodified>";
    out += st.rfc1123;
    out += "</lp1:getlastmodified>\n";
    // A collection gets no getcontentlength, yet its length still counts here: 4096 makes the etag
    // start with 1000-.
    snprintf(line, sizeof line, "<lp1:getetag>\"%llx-%llx\"</lp1:getetag>\n",
             (unsigned long long)length, (unsigned long long)mtime * 1000000ull + 734112ull);
    out += line;
    out += "<D:displayname>";
    append_xml_text(out, name);
    out += "</D:displayname>\n";
    if (ctype) {
        out += "<D:getcontenttype>";
        out += ctype;
        out += "</D:getcontenttype>\n";
    }
    out += "</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n";
}

}  // namespace

// The number keeps names distinct, as pairs of artist and title repeat after 100 files. The title
// changes once per round of artists: i = 11 gives "00012 Sigur Rós - Hoppípolla.jpg".
std::string multistatus_file_name(size_t i)
{
    const size_t na = std::size(k_artists), nt = std::size(k_titles);
    const media_kind &k = k_kinds[i % std::size(k_kinds)];
    char num[16];
    snprintf(num, sizeof num, "%05zu", i + 1);
    return std::string(num) + " " + k_artists[i % na] + " - " + k_titles[(i / na) % nt] + "." +
           k.ext;
}

std::string multistatus_body(const std::string &dir, size_t files)
{
    std::string out;
    out.reserve(files * 900 + 1024);
    out += k_head;
    const int64_t base = 1680343872;  // 2023-04-01T10:11:12Z
    out += k_response_open;
    out += dir;
    out += "</D:href>\n";
    append_props(out, true, 4096, base, "Music", nullptr);
    out += k_missing;
    for (size_t i = 0; i < files; i++) {
        std::string name = multistatus_file_name(i);
        // Must pick the same entry as multistatus_file_name, or the content type won't fit the
        // extension.
        const media_kind &k = k_kinds[i % std::size(k_kinds)];
        out += k_response_open;
        out += dir;
        append_href_segment(out, name);
        out += "</D:href>\n";
        // Scatters lengths over 3000000 to 62999999 without a random generator; i = 1 gives
        // 17435761.
        int64_t length = 3000000 + (int64_t)((i * 2654435761u) % 60000000u);
        append_props(out, false, length, base - (int64_t)(i * 3671), name, k.ctype);
        out += k_missing;
    }
    out += "</D:multistatus>\n";
    return out;
}

long long multistatus_write_nginx(FILE *out, const std::string &dir, size_t files)
{
    const int64_t base = 1680343872;
    std::string buf =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<D:multistatus xmlns:D=\"DAV:\">\n"
        "<D:response>\n<D:href>" +
        dir +
        "</D:href>\n<D:propstat>\n<D:prop>\n<D:displayname>Music</D:displayname>\n"
        "<D:resourcetype><D:collection/></D:resourcetype>\n</D:prop>\n"
        "<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n";
    long long total = 0;
    // The extra pass at i == files adds the closing tag and writes what is left, so 0 files still
    // give a complete document.
    for (size_t i = 0; i <= files; i++) {
        if (i == files) {
            buf += "</D:multistatus>\n";
        } else {
            std::string name = multistatus_file_name(i);
            stamp st = make_stamp(base - (int64_t)(i * 3671));
            char num[32];
            snprintf(num, sizeof num, "%lld",
                     (long long)(3000000 + (int64_t)((i * 2654435761u) % 60000000u)));
            buf += "<D:response>\n<D:href>" + dir;
            append_href_segment(buf, name);
            buf += "</D:href>\n<D:propstat>\n<D:prop>\n<D:displayname>";
            append_xml_text(buf, name);
            buf += std::string("</D:displayname>\n<D:getcontentlength>") + num +
                   "</D:getcontentlength>\n<D:getlastmodified>" + st.rfc1123 +
                   "</D:getlastmodified>\n<D:resourcetype></D:resourcetype>\n<D:lockdiscovery/>"
                   "\n<D:supportedlock>\n</D:supportedlock>\n</D:prop>\n<D:status>HTTP/1.1 200 OK"
                   "</D:status>\n</D:propstat>\n</D:response>\n";
        }
        if (buf.size() >= (1 << 20) || i == files) {
            // The stream may still hold bytes in its own buffer, so an error at fflush or fclose
            // is left for the caller to notice.
            if (fwrite(buf.data(), 1, buf.size(), out) != buf.size())
                return -1;
            total += (long long)buf.size();
            buf.clear();
        }
    }
    return total;
}
