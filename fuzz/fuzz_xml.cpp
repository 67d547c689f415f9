// The pull XML parser on arbitrary bytes. Beyond not crashing: the events
// form a well-nested tree within the depth limit, every END names the
// element it closes, text is valid UTF-8 without NUL bytes and only inside
// the root, names point into the document, and ERROR and EOF are sticky.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kolv_xml.h"

using namespace kolv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kolv_xml x;
    int rc = kolv_xml_init(&x, (const char *)data, size);
    if (rc == KOLV_XML_ERROR) {
        FUZZ_CHECK(x.err[0] != '\0');
        FUZZ_CHECK(kolv_xml_next(&x) == KOLV_XML_ERROR);
        kolv_xml_free(&x);
        return 0;
    }
    FUZZ_CHECK(rc == 0);

    std::vector<std::string> open;
    bool rooted = false;
    // Each event consumes at least one byte, apart from the END of an
    // empty-element tag, which follows its START.
    size_t budget = 2 * x.len + 2;
    for (;;) {
        FUZZ_CHECK(budget-- > 0);
        int ev = kolv_xml_next(&x);
        if (ev == KOLV_XML_START || ev == KOLV_XML_END) {
            FUZZ_CHECK(x.local_len <= KOLV_XML_MAX_NAME);
            FUZZ_CHECK(x.local >= x.buf && x.local + x.local_len <= x.buf + x.len);
            FUZZ_CHECK(memchr(x.local, ':', x.local_len) == nullptr);
            std::string name(x.local, x.local_len);
            if (ev == KOLV_XML_START) {
                FUZZ_CHECK(!rooted || !open.empty());
                open.push_back(name);
                rooted = true;
                FUZZ_CHECK(open.size() <= KOLV_XML_MAX_DEPTH);
            } else {
                FUZZ_CHECK(!open.empty() && open.back() == name);
                open.pop_back();
            }
            FUZZ_CHECK((size_t)x.depth == open.size());
            // Local-name matching agrees with a plain fold of A-Z.
            std::string lower = name;
            for (char &c : lower)
                if (c >= 'A' && c <= 'Z')
                    c = (char)(c + 32);
            if (lower.find('\0') == std::string::npos)
                FUZZ_CHECK(kolv_xml_local_is(&x, lower.c_str()) == 1);
        } else if (ev == KOLV_XML_TEXT) {
            FUZZ_CHECK(!open.empty());
            FUZZ_CHECK(x.text.n > 0 && x.text.n <= KOLV_XML_MAX_TEXT);
            FUZZ_CHECK(x.text.p[x.text.n] == '\0');
            FUZZ_CHECK(memchr(x.text.p, 0, x.text.n) == nullptr);
            FUZZ_CHECK(fuzz_utf8_ok(x.text.p, x.text.n));
        } else if (ev == KOLV_XML_EOF) {
            FUZZ_CHECK(rooted && open.empty());
            FUZZ_CHECK(kolv_xml_next(&x) == KOLV_XML_EOF);
            break;
        } else {
            FUZZ_CHECK(ev == KOLV_XML_ERROR);
            FUZZ_CHECK(x.err[0] != '\0' && strlen(x.err) < KOLV_XML_ERR_LEN);
            FUZZ_CHECK(kolv_xml_next(&x) == KOLV_XML_ERROR);
            break;
        }
    }
    kolv_xml_free(&x);
    return 0;
}
