// Transport selection and binding, and the fake transport's exports, through
// the built shared object.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "../support/http_extension.h"
#include "kolv.h"

namespace {

// Checks how a host engine becomes the client's transport: directly with kolv_set_http, or by
// binding it to a tavrik_io with kolv_bind_http and then selecting that with kolv_set_io. The
// tests send a request with poke() and look at which Engine counted it, so a wrong selection shows
// up as a wrong count. Bindings live in a table of eight entries shared by the whole process, so
// the fixture unbinds what a test bound. The last tests script the fake transport and check its
// answers, records, counters and limits.
const char *const k_not_bound =
    "this tavrik_io is not bound to a tavrik_http extension (kolv_bind_http)";
// Both texts are compared exactly, and they also serve as markers: a call that must not record a
// result is expected to leave the earlier text in place.
const char *const k_rejected =
    "tavrik_http rejected: NULL, struct_size too small, abi != 1 or no request()";

// A host engine that answers every request with one status and counts them.
struct Engine {
    // The record handed to the library. Its context is this object, so a copy of x with a field
    // changed still reports its calls here.
    tavrik_http x;
    int calls = 0;
    long status;
    std::string last_method;

    explicit Engine(long st = 201) : status(st)
    {
        x = http_extension(this, request, [](void *, void *p) { free(p); });
    }
    // Not copyable, because the copied x would keep the original as its context and the calls
    // would be counted there.
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Returns 0 whatever the status is: an HTTP error such as 404 is still a completed exchange,
    // and turning it into a KOLV code is left to the library. No body is delivered.
    static int request(void *ctx, const tavrik_http_request *rq, long *code, char **err)
    {
        Engine *e = static_cast<Engine *>(ctx);
        e->calls++;
        e->last_method = rq->method;
        *err = nullptr;
        *code = e->status;
        // The status is also passed as a ":status" header, for a caller that collects headers.
        if (rq->on_header) {
            std::string st = std::to_string(e->status);
            rq->on_header(rq->user, ":status", st.c_str());
        }
        return 0;
    }
};

extern "C" {
// A C host's engine record (headers_c.c), filled as tavrik_http.h says, and
// what its request() saw: the calls and the last request's struct_size.
void kolv_c_host_engine(tavrik_http *out);
int kolv_c_host_engine_calls(uint32_t *request_size);
}

// A host I/O interface of its own: ctx null, so it is never taken for the
// kit's adapter.
tavrik_io own_io() { return tavrik_io{nullptr, nullptr, nullptr, nullptr}; }

// Sends one request through whatever transport the client has now.
int poke()
{
    // MKCOL is a write, so it needs the arming done in SetUp. An engine answering 201 gives 0 and
    // one answering 404 gives KOLV_ERR_NOT_FOUND.
    return kolv_mkcol("/poke");
}

struct Transport : testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(kolv_set_server("http://127.0.0.1:8080/"), 0);
        ASSERT_EQ(kolv_arm_writes(1), 0);
        kolv_fake_reset();
    }
    void TearDown() override
    {
        // An entry left behind would take one of the eight places and make a later test's table
        // fill up too early.
        for (tavrik_io *io : bound)
            kolv_bind_http(io, nullptr);
        kolv_fake_reset();
    }
    // Binds io and remembers to unbind it at the end.
    int bind(tavrik_io *io, const tavrik_http *h)
    {
        // Recorded before the outcome is known. That is fine for a refused binding or a repeated
        // one, since unbinding an interface that has no entry succeeds.
        bound.push_back(io);
        return kolv_bind_http(io, h);
    }
    std::vector<tavrik_io *> bound;
};

TEST_F(Transport, BindChecksItsArgumentsAndRecordsNoResult)
{
    Engine e;
    tavrik_io io = own_io();
    EXPECT_EQ(kolv_set_io(nullptr), KOLV_ERR_NO_IO);  // leaves a known message behind

    EXPECT_EQ(kolv_bind_http(nullptr, &e.x), KOLV_ERR_INVALID_ARG);
    tavrik_http bad = e.x;
    // One byte below the smallest accepted record; the abi and request cases below each start from
    // a good copy, so a single field is wrong at a time.
    bad.struct_size = TAVRIK_HTTP_SIZE_V1 - 1;
    EXPECT_EQ(kolv_bind_http(&io, &bad), KOLV_ERR_INVALID_ARG);
    bad = e.x;
    bad.abi = 2;
    EXPECT_EQ(kolv_bind_http(&io, &bad), KOLV_ERR_INVALID_ARG);
    bad = e.x;
    bad.request = nullptr;
    EXPECT_EQ(kolv_bind_http(&io, &bad), KOLV_ERR_INVALID_ARG);
    // Three different faults, yet the text is still the one from kolv_set_io: binding reports
    // through its return value alone.
    EXPECT_STREQ(kolv_last_error(), k_not_bound);

    tavrik_http minimal = e.x;
    minimal.struct_size = sizeof(tavrik_http);
    // free_buf is optional; the engine is accepted and used without it.
    minimal.free_buf = nullptr;
    EXPECT_EQ(bind(&io, &minimal), 0);
    // A successful binding does not clear the old text either.
    EXPECT_STREQ(kolv_last_error(), k_not_bound);
    EXPECT_EQ(kolv_set_io(&io), 0);
    EXPECT_EQ(poke(), 0);
    EXPECT_EQ(e.calls, 1);
}

TEST_F(Transport, TableHoldsEightInterfacesAndReusesFreedEntries)
{
    Engine e;
    // Ten interfaces for eight entries: 0 to 7 fill the table, while 8 and 9 are there to be
    // refused.
    tavrik_io ios[10];
    for (auto &io : ios)
        io = own_io();
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(bind(&ios[i], &e.x), 0) << i;
    EXPECT_EQ(bind(&ios[8], &e.x), KOLV_ERR_OOM);
    EXPECT_EQ(kolv_set_io(&ios[8]), KOLV_ERR_NO_IO);

    // Rebinding a bound interface and unbinding an unknown one need no entry.
    Engine other;
    EXPECT_EQ(kolv_bind_http(&ios[0], &other.x), 0);
    EXPECT_EQ(kolv_bind_http(&ios[9], nullptr), 0);
    // Still full: the rebinding reused its own entry and the unbinding had nothing to free.
    EXPECT_EQ(bind(&ios[9], &e.x), KOLV_ERR_OOM);

    EXPECT_EQ(kolv_bind_http(&ios[2], nullptr), 0);
    EXPECT_EQ(kolv_set_io(&ios[2]), KOLV_ERR_NO_IO);
    // Takes the entry that ios[2] gave up, after which the table is full again for ios[9].
    EXPECT_EQ(bind(&ios[8], &e.x), 0);
    EXPECT_EQ(bind(&ios[9], &e.x), KOLV_ERR_OOM);
    EXPECT_EQ(kolv_set_io(&ios[8]), 0);
}

TEST_F(Transport, BindingTwiceKeepsOneEntryWithTheSecondExtension)
{
    Engine first, second;
    tavrik_io io = own_io();
    ASSERT_EQ(bind(&io, &first.x), 0);
    ASSERT_EQ(bind(&io, &second.x), 0);
    ASSERT_EQ(kolv_set_io(&io), 0);
    EXPECT_EQ(poke(), 0);
    // The second binding replaced the first before selection, so the first engine is never
    // reached.
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
    // Seven more fit beside it: the interface took one entry, not two.
    tavrik_io more[8];
    for (int i = 0; i < 7; i++) {
        more[i] = own_io();
        // One engine may stand behind several interfaces; entries are counted per interface.
        EXPECT_EQ(bind(&more[i], &first.x), 0) << i;
    }
    more[7] = own_io();
    // One entry for io and seven for the others make eight, so the next is refused.
    EXPECT_EQ(bind(&more[7], &first.x), KOLV_ERR_OOM);
}

TEST_F(Transport, RebindingTakesEffectAtTheNextSelection)
{
    Engine a, b;
    tavrik_io io = own_io();
    ASSERT_EQ(bind(&io, &a.x), 0);
    ASSERT_EQ(kolv_set_io(&io), 0);
    EXPECT_STREQ(kolv_last_error(), "");
    ASSERT_EQ(kolv_bind_http(&io, &b.x), 0);
    // Selection took the extension bound at that moment, so this request still goes to a. Only the
    // next kolv_set_io picks up b.
    EXPECT_EQ(poke(), 0);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 0);
    ASSERT_EQ(kolv_set_io(&io), 0);
    EXPECT_EQ(poke(), 0);
    EXPECT_EQ(b.calls, 1);

    // Unbinding does not unselect either.
    ASSERT_EQ(kolv_bind_http(&io, nullptr), 0);
    EXPECT_EQ(poke(), 0);
    // The client keeps using b after the unbinding, but the line below shows that the interface
    // can no longer be selected anew.
    EXPECT_EQ(b.calls, 2);
    EXPECT_EQ(kolv_set_io(&io), KOLV_ERR_NO_IO);
}

TEST_F(Transport, FailedSelectionKeepsTheTransport)
{
    Engine e;
    ASSERT_EQ(kolv_set_http(&e.x), 0);

    tavrik_io stranger = own_io();
    EXPECT_EQ(kolv_set_io(&stranger), KOLV_ERR_NO_IO);
    EXPECT_STREQ(kolv_last_error(), k_not_bound);
    EXPECT_EQ(kolv_set_io(nullptr), KOLV_ERR_NO_IO);
    EXPECT_STREQ(kolv_last_error(), k_not_bound);

    tavrik_http bad = e.x;
    bad.abi = 2;
    // The casts give both list elements the same type, which the braced list needs.
    for (const tavrik_http *h : {(const tavrik_http *)nullptr, (const tavrik_http *)&bad}) {
        EXPECT_EQ(kolv_set_http(h), KOLV_ERR_INVALID_ARG);
        EXPECT_STREQ(kolv_last_error(), k_rejected);
    }
    // After four failed selections the engine chosen at the start still gets the request.
    EXPECT_EQ(poke(), 0);
    EXPECT_EQ(e.calls, 1);
}

TEST_F(Transport, SetHttpSelectsTheHostEngine)
{
    Engine e(404);
    ASSERT_EQ(kolv_set_http(&e.x), 0);
    EXPECT_STREQ(kolv_last_error(), "");
    // The engine reports success with status 404, so the error code comes from the status, not
    // from a transport failure.
    EXPECT_EQ(poke(), KOLV_ERR_NOT_FOUND);
    EXPECT_EQ(e.calls, 1);
    EXPECT_EQ(e.last_method, "MKCOL");
    EXPECT_EQ(kolv_last_http_code(), 404);
}

// On every ABI, 32-bit ones included: a C host's record filled as the header
// says is accepted by both entry points, one byte less is refused, and the
// request reaching the engine carries this ABI's own request size.
TEST_F(Transport, HostRecordOfTheNativeSizeIsAcceptedOnEveryAbi)
{
    tavrik_http c;
    kolv_c_host_engine(&c);
    // Compares the size the C side filled in with the size C++ sees, so a layout that differs
    // between the two languages stops the test here.
    ASSERT_EQ(c.struct_size, sizeof(tavrik_http));
    tavrik_http short_one = c;
    short_one.struct_size = TAVRIK_HTTP_SIZE_V1 - 1;
    EXPECT_EQ(kolv_set_http(&short_one), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_last_error(), k_rejected);
    // An engine built against the first release's header is still taken.
    tavrik_http first_release = c;
    first_release.struct_size = TAVRIK_HTTP_SIZE_V1;
    // Selected but not poked, so the call count checked at the end is not affected.
    EXPECT_EQ(kolv_set_http(&first_release), 0);

    ASSERT_EQ(kolv_set_http(&c), 0);
    EXPECT_EQ(poke(), 0);
    tavrik_io io = own_io();
    ASSERT_EQ(bind(&io, &c), 0);
    ASSERT_EQ(kolv_set_io(&io), 0);
    EXPECT_EQ(poke(), 0);
    uint32_t request_size = 0;
    // One request through kolv_set_http and one through the bound interface.
    EXPECT_EQ(kolv_c_host_engine_calls(&request_size), 2);
    EXPECT_EQ(request_size, sizeof(tavrik_http_request));
}

TEST_F(Transport, NoPlatformBackend)
{
    EXPECT_EQ(kolv_io_curl(), nullptr);
    // Puts k_rejected in the slot on purpose, so the check after kolv_use_curl can tell that
    // nothing overwrote it.
    EXPECT_EQ(kolv_set_http(nullptr), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_use_curl(), KOLV_ERR_NO_IO);
    // No slot was written: the previous outcome still shows.
    EXPECT_STREQ(kolv_last_error(), k_rejected);
}

TEST_F(Transport, UseFakeSendsEveryRequestToTheFake)
{
    ASSERT_EQ(kolv_use_fake(), 0);
    EXPECT_STREQ(kolv_last_error(), "");
    // No route is scripted yet, and the fake answers such a request with 404 instead of failing.
    EXPECT_EQ(poke(), KOLV_ERR_NOT_FOUND);
    EXPECT_EQ(kolv_last_http_code(), 404);
    EXPECT_EQ(kolv_fake_calls(nullptr, nullptr), 1);
    // Counted as a write because it was sent; the 404 does not matter.
    EXPECT_EQ(kolv_fake_writes_sent(), 1);
    // The fake recorded the request; its URL is the route to script.
    std::string rec = kolv_fake_last_request();
    const std::string head = "{\"method\":\"MKCOL\",\"url\":\"";
    ASSERT_EQ(rec.compare(0, head.size(), head), 0) << rec;
    // Cuts out the text between the known head and the next quote. Taking the URL from the record
    // guarantees that the routes scripted below match what the client really sends.
    std::string url = rec.substr(head.size(), rec.find('"', head.size()) - head.size());
    EXPECT_NE(url.find("127.0.0.1:8080"), std::string::npos) << url;

    // With a null message the fake supplies its own text, checked two lines further down.
    ASSERT_EQ(kolv_fake_fail("MKCOL", url.c_str(), nullptr), 0);
    EXPECT_EQ(poke(), KOLV_ERR_TRANSPORT);
    EXPECT_NE(std::string(kolv_last_error()).find("fake: transport failure"), std::string::npos);
    // Replaces the failure scripted for the same method and URL.
    ASSERT_EQ(kolv_fake_set("MKCOL", url.c_str(), 201, nullptr, nullptr), 0);
    EXPECT_EQ(poke(), 0);
    EXPECT_EQ(kolv_fake_calls("MKCOL", url.c_str()), 2);
}

TEST_F(Transport, FakeInterfaceAnswersWithoutARoute)
{
    const tavrik_io *io = kolv_io_fake();
    ASSERT_NE(io, nullptr);
    // Repeated calls return the same interface, so a host may compare the pointers.
    EXPECT_EQ(kolv_io_fake(), io);
    char *body = nullptr, *err = nullptr;
    long code = 0;
    // Calls the interface directly, without the client, so the record below shows no headers added
    // by the library.
    ASSERT_EQ(io->http_get(io->ctx, "http://h/x", &body, &code, &err), 0);
    EXPECT_EQ(code, 404);
    // An empty body is an empty string, not null, and is still released through the interface's
    // own free_buf.
    EXPECT_STREQ(body, "");
    EXPECT_EQ(err, nullptr);
    io->free_buf(io->ctx, body);
    EXPECT_STREQ(kolv_fake_last_request(),
                 "{\"method\":\"GET\",\"url\":\"http://h/x\",\"headers\":[],\"body_len\":0,"
                 "\"credentials\":false}");

    ASSERT_EQ(kolv_fake_set("POST", "http://h/p", 200, "X-A: 1\n", "answer"), 0);
    ASSERT_EQ(io->http_post(io->ctx, "http://h/p", "a=1", nullptr, &body, &code, &err), 0);
    EXPECT_EQ(code, 200);
    EXPECT_STREQ(body, "answer");
    io->free_buf(io->ctx, body);
    // The form content type is added by the fake's interface itself, and "a=1" gives the length 3.
    EXPECT_STREQ(kolv_fake_last_request(),
                 "{\"method\":\"POST\",\"url\":\"http://h/p\",\"headers\":[\"Content-Type: "
                 "application/x-www-form-urlencoded\"],\"body_len\":3,\"credentials\":false}");
    // The POST counts as a write, the earlier GET does not.
    EXPECT_EQ(kolv_fake_writes_sent(), 1);
}

TEST_F(Transport, FakeExportsMapTheirFailures)
{
    EXPECT_EQ(kolv_fake_set(nullptr, "u", 200, nullptr, nullptr), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_fake_set("GET", nullptr, 200, nullptr, nullptr), KOLV_ERR_INVALID_ARG);
    // The method with a space gets past the null checks but is not stored, and it comes back with
    // the same code as a full table.
    EXPECT_EQ(kolv_fake_set("GE T", "u", 200, nullptr, nullptr), KOLV_ERR_OOM);
    EXPECT_EQ(kolv_fake_file(nullptr, nullptr, 0, 0), KOLV_ERR_INVALID_ARG);
    // Null content is refused with length 1 and accepted with length 0, as the next line shows.
    EXPECT_EQ(kolv_fake_file("u", nullptr, 1, 0), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_fake_file("u", nullptr, 0, 0), 0);
    EXPECT_EQ(kolv_fake_fail(nullptr, "u", nullptr), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_fake_fail("GET", nullptr, nullptr), KOLV_ERR_INVALID_ARG);

    // Needed before filling the table: the empty file registered as "u" above holds a route, and
    // the 256 below need every place.
    kolv_fake_reset();
    for (int i = 0; i < 256; i++) {
        std::string url = "http://h/" + std::to_string(i);
        ASSERT_EQ(kolv_fake_set("PUT", url.c_str(), 201, nullptr, "b"), 0) << i;
    }
    EXPECT_EQ(kolv_fake_set("PUT", "http://h/256", 201, nullptr, nullptr), KOLV_ERR_OOM);
    // Files and scripted answers share the same table, so a file does not fit either.
    EXPECT_EQ(kolv_fake_file("http://h/256", nullptr, 0, 1), KOLV_ERR_OOM);
    // Replacing an existing route needs no new place, so it works in a full table.
    EXPECT_EQ(kolv_fake_set("PUT", "http://h/7", 204, nullptr, nullptr), 0);

    const tavrik_io *io = kolv_io_fake();
    char *body = nullptr, *err = nullptr;
    long code = 0;
    ASSERT_EQ(io->http_get(io->ctx, "http://h/none", &body, &code, &err), 0);
    io->free_buf(io->ctx, body);
    // Null matches any method or URL. The total is 1 because scripting 256 routes is not counted
    // as calling them.
    EXPECT_EQ(kolv_fake_calls(nullptr, nullptr), 1);
    EXPECT_EQ(kolv_fake_calls("PUT", nullptr), 0);
    EXPECT_EQ(kolv_fake_calls(nullptr, "http://h/none"), 1);

    kolv_fake_reset();
    // With no request recorded the text is an empty JSON object, so a host can still parse it.
    EXPECT_STREQ(kolv_fake_last_request(), "{}");
    EXPECT_EQ(kolv_fake_calls(nullptr, nullptr), 0);
}

}  // namespace
