// The pull XML parser fed in pieces against the same bytes read whole: the
// first byte picks the piece sizes, and the events, texts, names, the
// replaced-byte count and the refusal (text and offset) must be those of
// the whole document, whatever the pieces cut.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kolv_xml.h"

using namespace kolv;

namespace {

void add_event(std::string *out, const kolv_xml &x, int ev)
{
    *out += (char)('0' + ev);
    if (ev == KOLV_XML_START || ev == KOLV_XML_END)
        out->append(x.local, x.local_len);
    else if (ev == KOLV_XML_TEXT)
        out->append(x.text.p, x.text.n);
    else if (ev == KOLV_XML_ERROR)
        *out += x.err;
    *out += '\n';
}

std::string whole(const char *d, size_t n, unsigned *bad)
{
    kolv_xml x;
    std::string out;
    if (kolv_xml_init(&x, d, n) != 0) {
        add_event(&out, x, KOLV_XML_ERROR);
    } else {
        for (int ev = 0; ev != KOLV_XML_EOF && ev != KOLV_XML_ERROR;) {
            ev = kolv_xml_next(&x);
            add_event(&out, x, ev);
        }
    }
    *bad = x.bad_utf8;
    kolv_xml_free(&x);
    return out;
}

// Piece sizes cycle through the low bits of sel: 1 to 16 bytes each.
std::string pieces(const char *d, size_t n, uint8_t sel, unsigned *bad)
{
    kolv_xml x;
    kolv_xml_begin(&x);
    std::string out;
    size_t at = 0;
    unsigned turn = 0;
    std::vector<char> piece;
    for (int ev = 0; ev != KOLV_XML_EOF && ev != KOLV_XML_ERROR;) {
        ev = kolv_xml_next(&x);
        if (ev != KOLV_XML_MORE) {
            add_event(&out, x, ev);
            continue;
        }
        if (at == n) {
            kolv_xml_finish(&x);
            continue;
        }
        size_t k = 1 + ((sel >> (turn++ % 4 * 2)) & 3) * (1 + (sel >> 6) * 4);
        k = k < n - at ? k : n - at;
        piece.assign(d + at, d + at + k);
        at += k;
        FUZZ_CHECK(kolv_xml_feed(&x, piece.data(), k) == 0);
    }
    *bad = x.bad_utf8;
    kolv_xml_free(&x);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const char *d = (const char *)data + 1;
    size_t n = size - 1;
    unsigned bad_whole = 0, bad_pieces = 0;
    std::string a = whole(d, n, &bad_whole);
    std::string b = pieces(d, n, data[0], &bad_pieces);
    FUZZ_CHECK(a == b);
    FUZZ_CHECK(bad_whole == bad_pieces || a.find("\n5") != std::string::npos);
    return 0;
}
