// The client and result records and the scrubbing of error texts.
#include <gtest/gtest.h>

#include <string>

#include "kolv_alloc.h"
#include "kolv_client.h"

using namespace kolv;

namespace {

// TearDown frees both records even after a test has freed the client itself, as InitAndFree does.
// kolv_client_free must therefore leave a record that can be freed a second time.
struct Records : testing::Test {
    kolv_client c;
    kolv_result r = {};
    void SetUp() override { kolv_client_init(&c); }
    void TearDown() override
    {
        kolv_client_free(&c);
        kolv_result_free(&r);
    }
};

TEST_F(Records, InitAndFree)
{
    EXPECT_STREQ(c.base, "/");
    EXPECT_EQ(c.has_server, 0);
    c.user = kolv_strdup("u");
    c.pass = kolv_strdup("p");
    c.hname[0] = kolv_strdup("X-A");
    c.hval[0] = kolv_strdup("1");
    // The header slots are filled by hand here, so the count has to be raised by hand as well;
    // nhdr says how many name and value pairs are in use.
    c.nhdr = 1;
    c.armed = 1;
    kolv_client_free(&c);
    EXPECT_EQ(c.user, nullptr);
    EXPECT_EQ(c.pass, nullptr);
    EXPECT_EQ(c.nhdr, 0);
    EXPECT_EQ(c.hname[0], nullptr);
    // The free clears strings and the header count but leaves armed as it was. Code that reuses
    // the record can't take a free for a full reset of its fields.
    EXPECT_EQ(c.armed, 1);
}

TEST_F(Records, ResetKeepsAllocations)
{
    kolv_items_push(&r.items);
    kolv_items_str(&r.items, "abc", 3);
    kolv_warn(&r.diag, "w");
    r.chunk = (unsigned char *)malloc(16);
    r.chunk_cap = 16;
    r.chunk_len = 5;
    r.json = kolv_strdup("{}");
    r.code = -2;
    r.http = 500;
    snprintf(r.err, sizeof r.err, "boom");
    // Reset sets lengths, counts and codes back while the item array and the 16-byte chunk buffer
    // stay for the next operation. The json text is dropped instead, and range_total becomes -1,
    // since 0 would read as a real total.
    kolv_result_reset(&r, "list");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.http, 0);
    EXPECT_STREQ(r.err, "");
    EXPECT_EQ(r.items.n, 0u);
    EXPECT_EQ(r.items.arena.n, 0u);
    EXPECT_NE(r.items.v, nullptr);
    EXPECT_EQ(r.diag.total, 0);
    EXPECT_EQ(r.chunk_len, 0u);
    EXPECT_EQ(r.chunk_cap, 16u);
    EXPECT_EQ(r.range_total, -1);
    EXPECT_EQ(r.json, nullptr);
    EXPECT_STREQ(r.op, "list");
}

// Masking writes one asterisk for each password byte and scans left to right without overlap: with
// "aa", the text "aaa" becomes "**a". The text is also cut from the word Authorization on. "tho"
// occurs inside that word, so masking first would hide the word from the cut.
TEST_F(Records, ErrorMasksPasswordAndCutsAuthorization)
{
    struct Case {
        const char *pass;
        std::string msg, want;
    } cases[] = {
        {"pw", "GET /pw/x: HTTP 500 pwpw", "GET /**/x: HTTP 500 ****"},
        {"pw", "sent Authorization: Basic dXNlcjpwdw==", "sent "},
        {"pw", "Authorization: Basic abc", ""},
        // A password inside the word must not keep the header value alive.
        {"tho", "x Authorization: Basic c2VjcmV0", "x "},
        {"tho", "a tho b Authorization: Bearer tho", "a *** b "},
        {"aa", "aaa", "**a"},
        {"", "nothing to mask", "nothing to mask"},
    };
    for (const Case &t : cases) {
        // The client owns pass, so the copy from the previous round is released before the next
        // one is stored.
        kolv_free(c.pass);
        c.pass = kolv_strdup(t.pass);
        kolv_c_error(&c, &r, KOLV_ERR_HTTP, "%s", t.msg.c_str());
        EXPECT_EQ(r.code, KOLV_ERR_HTTP);
        EXPECT_EQ(std::string(r.err), t.want) << t.msg;
    }
    // Without a client there is no password to look for, so "pw" stays, but the cut at
    // Authorization still applies.
    kolv_c_error(nullptr, &r, KOLV_ERR_AUTH, "no client: pw Authorization: x");
    EXPECT_STREQ(r.err, "no client: pw ");
}

TEST_F(Records, PasswordCutByTheBoundIsMaskedToo)
{
    c.pass = kolv_strdup("secret");
    // 508 filler bytes leave room for three more before the 511-byte bound, so just "sec" of the
    // password fits. A search for the whole password would miss it, hence the three asterisks
    // expected below.
    std::string head(508, 'x');
    kolv_c_error(&c, &r, KOLV_ERR_TRANSPORT, "%ssecret tail", head.c_str());
    EXPECT_EQ(std::string(r.err), head + "***");
    // A whole text that merely ends like the password's start keeps its end.
    kolv_c_error(&c, &r, KOLV_ERR_TRANSPORT, "user sec");
    EXPECT_STREQ(r.err, "user sec");
    // Cut elsewhere than at the bound: nothing of the password is at the end.
    kolv_c_error(&c, &r, KOLV_ERR_TRANSPORT, "se Authorization: %s", std::string(600, 'a').c_str());
    EXPECT_STREQ(r.err, "se ");
}

TEST_F(Records, ErrorTextIsValidUtf8)
{
    // A server string cut with a precision can end inside a sequence.
    kolv_c_error(&c, &r, KOLV_ERR_HTTP, "GET /x: HTTP 301 (redirect to %.4s)", "/M\xC3\xBCsik");
    EXPECT_STREQ(r.err, "GET /x: HTTP 301 (redirect to /M\xC3\xBC)");
    // One byte less splits the two-byte letter after C3. The lone lead byte becomes U+FFFD,
    // written as EF BF BD, and the rest of the format follows it unharmed.
    kolv_c_error(&c, &r, KOLV_ERR_HTTP, "GET /x: HTTP 301 (redirect to %.3s)", "/M\xC3\xBCsik");
    EXPECT_STREQ(r.err, "GET /x: HTTP 301 (redirect to /M\xEF\xBF\xBD)");
    std::string big(510, 'e');
    // The bad byte is number 511 and would fit by itself, but its three-byte replacement would
    // need 513. It is dropped whole, so no partial sequence ends the text.
    kolv_c_error(&c, &r, KOLV_ERR_HTTP, "%s\xFF", big.c_str());
    EXPECT_EQ(std::string(r.err), big);
}

TEST_F(Records, ErrorIsCutAt511Bytes)
{
    std::string big(600, 'e');
    kolv_c_error(&c, &r, KOLV_ERR_XML, "%s", big.c_str());
    EXPECT_EQ(std::string(r.err), big.substr(0, 511));
    EXPECT_EQ(kolv_c_oom(&c, &r), KOLV_ERR_OOM);
    EXPECT_STREQ(r.err, "out of memory");
}

TEST_F(Records, CodeNames)
{
    EXPECT_STREQ(kolv_code_name(0), "OK");
    EXPECT_STREQ(kolv_code_name(-6), "ERR_CONFLICT");
    EXPECT_STREQ(kolv_code_name(-9), "ERR_NO_IO");
    EXPECT_STREQ(kolv_code_name(-11), "ERR_OOM");
    EXPECT_STREQ(kolv_code_name(-12), "ERR_CANCELLED");
    EXPECT_STREQ(kolv_code_name(-13), "ERR_UNKNOWN");
    EXPECT_STREQ(kolv_code_name(3), "ERR_UNKNOWN");
}

}  // namespace
