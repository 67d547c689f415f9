// The fake transport's file routes under arbitrary Range headers. Byte 0
// picks the range support (0 to 2), HEAD or GET and, with byte 1, the file
// length; the rest is the Range value. Invariants: the answer is 200 with
// the whole file, 206 with exactly the slice its Content-Range names (a
// slice inside the file, starting where the request asked), or 416 with
// "bytes */<length>" and no body; Content-Length agrees with the body; and
// the record of the request is strict JSON.
#include <string>

#include "fuzz_check.h"
#include "kolv_json_read.h"
#include "tavrik_http_collect.h"
#include "tavrik_http_fake.h"

using namespace kolv;

namespace {

const char URL[] = "http://127.0.0.1/f.bin";

int64_t header_num(const tavrik_collect &c, const char *name)
{
    const char *v = tavrik_hdrs_get(&c.hdrs, name);
    FUZZ_CHECK(v != nullptr);
    char *end;
    long long n = strtoll(v, &end, 10);
    FUZZ_CHECK(*v && *end == '\0');
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    int support = data[0] % 3;
    bool head = (data[0] >> 2) & 1;
    size_t len = data[1] + 256u * ((data[0] >> 3) & 15);
    std::string range = fuzz_text(data + 2, size - 2);

    std::string file(len, '\0');
    for (size_t i = 0; i < len; i++)
        file[i] = (char)(i * 7 + 3);
    tavrik_fake_reset();
    FUZZ_CHECK(tavrik_fake_file(URL, (const unsigned char *)file.data(), len, support) == 0);

    std::string line = "Range: " + range;
    const char *lines[] = {line.c_str()};
    tavrik_collect c;
    tavrik_collect_init(&c, 0);
    tavrik_http_request rq = {};
    rq.struct_size = sizeof rq;
    rq.method = head ? "HEAD" : "GET";
    rq.url = URL;
    rq.headers = lines;
    rq.header_count = 1;
    rq.on_header = tavrik_collect_header;
    rq.on_body = tavrik_collect_body;
    rq.user = &c;
    const tavrik_http *h = tavrik_http_fake();
    long code = -1;
    char *err = nullptr;
    FUZZ_CHECK(h->request(h->ctx, &rq, &code, &err) == 0);
    FUZZ_CHECK(err == nullptr);
    FUZZ_CHECK(code == c.code);

    std::string body((const char *)c.body.p, c.body.n);
    const char *v = range.c_str();
    while (*v == ' ' || *v == '\t')
        v++;
    bool asked = support && strncmp(v, "bytes=", 6) == 0;
    if (code == 200) {
        FUZZ_CHECK(body == (head ? std::string() : file));
        FUZZ_CHECK(header_num(c, "Content-Length") == (int64_t)len);
    } else if (code == 206) {
        FUZZ_CHECK(asked && v[6] >= '0' && v[6] <= '9');
        int64_t a, b, total;
        const char *cr = tavrik_hdrs_get(&c.hdrs, "Content-Range");
        FUZZ_CHECK(cr && tavrik_content_range(cr, &a, &b, &total) == 0);
        FUZZ_CHECK(total == (int64_t)len && a >= 0 && a <= b && b < total);
        FUZZ_CHECK(a == strtoll(v + 6, nullptr, 10));
        FUZZ_CHECK(body == (head ? std::string() : file.substr((size_t)a, (size_t)(b - a + 1))));
        FUZZ_CHECK(header_num(c, "Content-Length") == b - a + 1);
    } else {
        FUZZ_CHECK(code == 416 && asked);
        FUZZ_CHECK(body.empty());
        const char *cr = tavrik_hdrs_get(&c.hdrs, "Content-Range");
        FUZZ_CHECK(cr && cr == "bytes */" + std::to_string(len));
    }
    tavrik_collect_free(&c);

    const char *rec = tavrik_fake_last_request();
    FUZZ_CHECK(rec != nullptr);
    kolv_jdoc *d = kolv_json_read(rec, strlen(rec), nullptr);
    FUZZ_CHECK(d != nullptr);
    kolv_json_doc_free(d);
    return 0;
}
