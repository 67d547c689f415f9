// The strict JSON reader.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "fail_alloc.h"
#include "freed_watch.h"
#include "kolv_alloc.h"
#include "kolv_json_read.h"

using namespace kolv;

namespace {

// A compact picture of a value: n, t, f, u<int>, i<int>, r<real>, s'<bytes>',
// [a,b] and {key:value,...}.
std::string dump(const kolv_jval *v)
{
    // Gives a failed lookup a picture of its own, so tests can compare it like any value.
    if (!v)
        return "(none)";
    char num[64];
    switch (v->type) {
    case KOLV_JNULL: return "n";
    case KOLV_JBOOL: return v->b ? "t" : "f";
    case KOLV_JUINT: snprintf(num, sizeof num, "u%llu", (unsigned long long)v->u); return num;
    case KOLV_JSINT: snprintf(num, sizeof num, "i%lld", (long long)v->i); return num;
    case KOLV_JREAL: snprintf(num, sizeof num, "r%g", v->d); return num;
    // Built from the length, since a decoded string may contain a NUL byte.
    case KOLV_JSTR: return "s'" + std::string(v->s, v->len) + "'";
    default: break;
    }
    bool obj = v->type == KOLV_JOBJ;
    std::string out = obj ? "{" : "[";
    size_t count = 0;
    // The walk needs the container as well as the current member to find the next one. Recursion
    // on each member is bounded, as the reader refuses text nested deeper than
    // KOLV_JSON_MAX_DEPTH.
    for (const kolv_jval *m = kolv_json_first(v); m; m = kolv_json_next(v, m), count++) {
        if (count)
            out += ",";
        if (obj)
            out += std::string(m->key, m->klen) + ":";
        out += dump(m);
    }
    // For arrays and objects len is the number of members, so a walk that stops early or runs on
    // is caught in every test that uses dump.
    EXPECT_EQ(count, v->len);
    return out + (obj ? "}" : "]");
}

// Reads text and returns its picture, or "refused" (and checks the reason).
std::string read(const std::string &text)
{
    int why = 1;
    kolv_jdoc *d = kolv_json_read(text.data(), text.size(), &why);
    if (!d) {
        // Insists on the reason too, so running out of memory can't pass for a refusal of the
        // text.
        EXPECT_EQ(why, KOLV_JREAD_INVALID);
        return "refused";
    }
    EXPECT_EQ(why, KOLV_JREAD_OK);
    // The picture is a copy and must be taken before the document is freed, because the values
    // live inside it.
    std::string s = dump(kolv_json_root(d));
    kolv_json_doc_free(d);
    return s;
}

TEST(JsonRead, AcceptsStandardJson)
{
    // Repeated keys are all kept, in order. Integers stay exact from -9223372036854775808 to
    // 18446744073709551615 and become reals one step beyond; "-0" reads as unsigned 0, and 8080.0
    // stays a real although it is whole. The escape row needs its explicit length of 13 because
    // the expected text contains a NUL.
    struct Case {
        std::string text, want;
    } cases[] = {
        {"{}", "{}"},
        {" \t\r\n[ true , false , null ]\n", "[t,f,n]"},
        {"{\"a\":1,\"a\":2}", "{a:u1,a:u2}"},
        {"8080", "u8080"},
        {"8080.0", "r8080"},
        {"1e3", "r1000"},
        {"-5", "i-5"},
        {"-0", "u0"},
        {"9223372036854775808", "u9223372036854775808"},
        {"18446744073709551615", "u18446744073709551615"},
        {"18446744073709551616", "r1.84467e+19"},
        {"-9223372036854775808", "i-9223372036854775808"},
        {"-9223372036854775809", "r-9.22337e+18"},
        {"\"\\u00e9\\ud83d\\ude00\\u0000x\\/\\\"\"", std::string("s'\xC3\xA9\xF0\x9F\x98\x80\0x/\"'", 13)},
        {"{\"\xC3\xA9\":\"caf\xC3\xA9\"}", "{\xC3\xA9:s'caf\xC3\xA9'}"},
        {"{\"a\":[1,{\"b\":[]}],\"c\":{}}", "{a:[u1,{b:[]}],c:{}}"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read(c.text), c.want) << c.text;
}

TEST(JsonRead, RefusesEverythingElse)
{
    // Each row must be refused as a whole, even where a valid value comes first, as in "{}x". The
    // NUL rows pass explicit lengths, 3 and 9, because a conversion from a plain literal would
    // stop at the NUL and test a different text.
    const std::string cases[] = {
        "", " ", "{}x", "{} {}", "{},", "[1,]", "{\"a\":1,}", "{'a':1}", "// c\n{}", "/* c */{}",
        "NaN", "Infinity", "-Infinity", "-", "01", "1.", ".5", "+1", "0x10", "1e400", "tru", "nul",
        "{\"a\" 1}", "[1 2]", "{1:2}", "\"\\x\"", "\"a", "\"\x01\"", "\"tab\tin\"",
        // lone surrogates, escaped, in strings and keys
        "\"\\uDC00\"", "\"\\uD800\"", "\"\\uD800x\"", "\"\\uD800\\u0041\"", "{\"\\udfff\":1}",
        // not UTF-8: stray, overlong, encoded surrogate, past U+10FFFF, byte-order mark
        "\"\xFF\"", "{\"a\":\"\xC0\xAF\"}", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\xEF\xBB\xBF{}",
        // a raw NUL inside the text
        std::string("{}\0", 3), std::string("{\"a\":\"\0\"}", 9),
    };
    for (const std::string &c : cases)
        EXPECT_EQ(read(c), "refused") << c;
    int why = 0;
    // Null text of length 0 is refused like empty text.
    EXPECT_EQ(kolv_json_read(nullptr, 0, &why), nullptr);
    EXPECT_EQ(why, KOLV_JREAD_INVALID);
    // The reason pointer is optional, and leaving it out must not disturb a refusal.
    EXPECT_EQ(kolv_json_read("x", 1, nullptr), nullptr);
}

TEST(JsonRead, NestingIsBounded)
{
    auto nest = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    // The picture of nested empty arrays is the same as their source, so one string serves as both
    // input and expectation. The limit itself is accepted and one level more is refused.
    EXPECT_EQ(read(nest(KOLV_JSON_MAX_DEPTH)), nest(KOLV_JSON_MAX_DEPTH));
    EXPECT_EQ(read(nest(KOLV_JSON_MAX_DEPTH + 1)), "refused");
    // The brackets are never closed, so this text is invalid anyway. The point is that the reader
    // returns: recursion without a bound would exhaust the stack.
    EXPECT_EQ(read(std::string(1000000, '[')), "refused");
    std::string objs;
    // Objects count towards the same limit: the <= opens one too many.
    for (int i = 0; i <= KOLV_JSON_MAX_DEPTH; i++)
        objs += "{\"k\":";
    EXPECT_EQ(read(objs + "1" + std::string(KOLV_JSON_MAX_DEPTH + 1, '}')), "refused");
}

TEST(JsonRead, LookupTakesFirstExactKey)
{
    // "ab" stands before "a" to catch prefix matching, "A" to catch case folding, and the second
    // "a" to catch a lookup that lets the last one win. An empty key is a key like any other.
    const char *text = "{\"ab\":[{\"c\":1}],\"a\":\"first\",\"A\":2,\"a\":\"second\",\"\":3}";
    kolv_jdoc *d = kolv_json_read(text, strlen(text), nullptr);
    ASSERT_NE(d, nullptr);
    const kolv_jval *root = kolv_json_root(d);
    EXPECT_STREQ(kolv_json_str(kolv_json_get(root, "a")), "first");
    EXPECT_EQ(dump(kolv_json_get(root, "A")), "u2");
    EXPECT_EQ(dump(kolv_json_get(root, "")), "u3");
    EXPECT_EQ(dump(kolv_json_get(root, "ab")), "[{c:u1}]");
    EXPECT_EQ(kolv_json_get(root, "c"), nullptr);   // not searched in nested objects
    EXPECT_EQ(kolv_json_get(root, "b"), nullptr);
    EXPECT_EQ(kolv_json_get(kolv_json_get(root, "ab"), "c"), nullptr);   // an array
    EXPECT_EQ(kolv_json_get(nullptr, "a"), nullptr);
    // The typed getters don't convert: asking a number for its string gives null.
    EXPECT_EQ(kolv_json_str(kolv_json_get(root, "A")), nullptr);
    EXPECT_TRUE(kolv_json_is_int(kolv_json_get(root, "A")));
    EXPECT_EQ(kolv_json_first(kolv_json_get(root, "a")), nullptr);
    kolv_json_doc_free(d);

    const char *nums = "[5,-5,9223372036854775808,5.0,\"5\"]";
    d = kolv_json_read(nums, strlen(nums), nullptr);
    ASSERT_NE(d, nullptr);
    // An unsigned value above INT64_MAX keeps its bits and wraps, so 9223372036854775808 reads as
    // INT64_MIN. A real or a string gives 0, even when it spells a whole number, so a 0 alone
    // doesn't prove that an integer was there.
    int64_t want[] = {5, -5, INT64_MIN, 0, 0};
    int i = 0;
    for (const kolv_jval *v = kolv_json_first(kolv_json_root(d)); v; v = kolv_json_next(kolv_json_root(d), v))
        EXPECT_EQ(kolv_json_int64(v), want[i++]) << i;
    EXPECT_EQ(i, 5);
    kolv_json_doc_free(d);
    kolv_json_doc_free(nullptr);
    EXPECT_EQ(kolv_json_root(nullptr), nullptr);
}

// Every allocation of the library lands at the very end of a mapping whose
// next page is inaccessible, so a read one byte past any buffer faults.
class GuardedHeap {
public:
    // Swaps the library's allocator for the lifetime of the object. Blocks obtained in that time
    // must also be released in that time, because release looks each pointer up in its own table.
    GuardedHeap() : saved_(kolv_mem) { kolv_mem = {alloc, grow, release}; }
    ~GuardedHeap() { kolv_mem = saved_; }

    // A copy of text that ends right before an inaccessible page.
    static const char *place(const std::string &text) { return (const char *)copy(text.data(), text.size()); }

private:
    // base and len describe the whole mapping for munmap; n is the usable size, which grow needs
    // to know how much to copy.
    struct Block {
        void *base;
        size_t len, n;
    };
    // The table is static because the allocator hooks are plain functions with no object to keep
    // it in.
    static std::map<void *, Block> &blocks()
    {
        static std::map<void *, Block> m;
        return m;
    }
    static void *copy(const void *src, size_t n)
    {
        size_t page = (size_t)sysconf(_SC_PAGESIZE);
        // Rounds n up to whole pages and adds one as the guard. With 4096-byte pages, n = 5 maps
        // 8192 bytes, places the block at offset 4091 and lets the guard begin at 4096.
        size_t len = (n + page - 1) / page * page + page;
        char *base = (char *)mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return nullptr;
        mprotect(base + len - page, page, PROT_NONE);
        // The block's last byte touches the guard page. Rounding the address down for alignment
        // would leave readable bytes in between and hide a short over-read.
        char *p = base + len - page - n;
        if (src)
            memcpy(p, src, n);
        blocks()[p] = {base, len, n};
        return p;
    }
    static void *alloc(size_t n) { return copy(nullptr, n); }
    static void *grow(void *p, size_t n)
    {
        if (!p)
            return alloc(n);
        Block b = blocks().at(p);
        void *q = copy(nullptr, n);
        // The old block is released only after the new one exists, so a failed grow leaves the
        // caller's data valid, as realloc does. The smaller of the two sizes is copied, which also
        // covers shrinking.
        if (q)
            memcpy(q, p, b.n < n ? b.n : n), release(p);
        return q;
    }
    static void release(void *p)
    {
        if (!p)
            return;
        // Taken by value, since erase destroys the entry before munmap needs it. at() throws for
        // an unknown pointer, so a double release does not pass unnoticed.
        Block b = blocks().at(p);
        blocks().erase(p);
        munmap(b.base, b.len);
    }
    kolv_allocator saved_;
};

TEST(JsonRead, TruncatedSequenceAtEndIsRefusedWithoutOverRead)
{
    GuardedHeap heap;
    // Each text stops in the middle of a multi-byte character or an escape, right before the guard
    // page. A reader that trusts the lead byte E7 and fetches two more bytes would fault.
    const std::string cases[] = {"{\"\xE7", "\"\xE7\xA7", "[\"\xF0\x9F\x98", "\"\xC3", "\"\\u00", "\"\\uD83D"};
    for (const std::string &c : cases) {
        const char *text = GuardedHeap::place(c);
        int why = 0;
        EXPECT_EQ(kolv_json_read(text, c.size(), &why), nullptr) << c;
        EXPECT_EQ(why, KOLV_JREAD_INVALID);
        // The text was placed by the guarded heap, so it goes back through the same allocator.
        kolv_free((void *)text);
    }
    // The complete character E7 A7 81 is accepted under the same guard, so the refusals above come
    // from the truncation and not from the heap.
    const std::string good = "{\"k\":[\"\xE7\xA7\x81\",12]}";
    const char *text = GuardedHeap::place(good);
    kolv_jdoc *d = kolv_json_read(text, good.size(), nullptr);
    EXPECT_EQ(dump(kolv_json_root(d)), "{k:[s'\xE7\xA7\x81',u12]}");
    kolv_json_doc_free(d);
    kolv_free((void *)text);
}

TEST(JsonRead, ExhaustedMemoryIsReportedNeverCrashes)
{
    std::string text = "{\"list\":[";
    // Forty numbers make the reader's value array grow, which brings reallocation into the rounds.
    for (int i = 0; i < 40; i++)
        text += (i ? "," : "") + std::to_string(i);
    text += "],\"s\":\"\\u00e9\",\"o\":{\"x\":null}}";
    std::string whole = read(text);
    long n = fail_each_alloc(
        [&] {
            int why = 1;
            kolv_jdoc *d = kolv_json_read(text.data(), text.size(), &why);
            // Only the picture and the reason leave the lambda, so the document is freed in every
            // round, whatever the check finds.
            std::string got = d ? dump(kolv_json_root(d)) : "";
            kolv_json_doc_free(d);
            return std::make_pair(got, why);
        },
        [&](const std::pair<std::string, int> &res, bool hit) {
            // Success must give the full picture. Failure is accepted only in a round where an
            // allocation failed, and it must be reported as out of memory, not as invalid text.
            if (res.second == KOLV_JREAD_OK)
                EXPECT_EQ(res.first, whole);
            else
                EXPECT_TRUE(hit && res.second == KOLV_JREAD_OOM);
        });
    EXPECT_GT(n, 3);   // record, copy and a growing value array
}

// Found by fuzzing: a number past the largest double read as infinity.
TEST(JsonRead, NumbersBeyondADoubleAreRefusedNotInfinite)
{
    // 1.8e308 lies just above the largest double, about 1.7977e308, and is refused at the root and
    // inside containers alike.
    for (const char *c : {"3E308", "-3E308", "[1.8e308]", "{\"port\":1.8e308}"})
        EXPECT_EQ(read(c), "refused") << c;
    // The largest finite double must still be accepted, so the limit isn't drawn too low.
    EXPECT_EQ(read("1.7976931348623157e308").substr(0, 1), "r");
}

TEST(JsonRead, TextIsZeroedBeforeItIsFreed)
{
    // The handler's settings carry the password.
    FreedWatch watch({"hunter2-secret"});
    const char *text = R"({"UserName":"u","Password":"hunter2-secret"})";
    kolv_jdoc *d = kolv_json_read(text, strlen(text), nullptr);
    ASSERT_NE(d, nullptr);
    kolv_json_doc_free(d);
    // The count covers freed blocks, so a hit would mean that the reader gave back memory with the
    // password still in it.
    EXPECT_EQ(watch.found(), 0);
}

}  // namespace
