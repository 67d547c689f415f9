// What selecting a transport does to the global client, and the lookup of
// the extension behind an I/O interface.
#include <gtest/gtest.h>

#include "kolv_frame.h"
#include "kolv_transport.h"
#include "recording_http.h"
#include "tavrik_http_fake.h"

using namespace kolv;

namespace {

TEST(TransportSelect, ModuleHandsOutTheKitsRecords)
{
    // This build expects both curl accessors to be null, while the fake transport hands out real
    // records that can be compared by address.
    EXPECT_EQ(kolv_http_curl(), nullptr);
    EXPECT_EQ(kolv_io_curl(), nullptr);
    EXPECT_EQ(kolv_http_fake(), tavrik_http_fake());
    EXPECT_EQ(kolv_http_for(kolv_io_fake()), tavrik_http_fake());
    EXPECT_EQ(kolv_http_for(nullptr), nullptr);
}

TEST(TransportSelect, LookupPrefersTheAdapterThenTheBindTable)
{
    RecordingHttp rec;
    tavrik_io own = {};
    EXPECT_EQ(kolv_http_for(&own), nullptr);
    // The same interface is looked up before, during and after its binding, giving null, then
    // &rec.x, then null again.
    ASSERT_EQ(kolv_bind_http(&own, &rec.x), 0);
    EXPECT_EQ(kolv_http_for(&own), &rec.x);
    // A binding of the adapter's interface is never consulted.
    const tavrik_io *fake = kolv_io_fake();
    ASSERT_EQ(kolv_bind_http(fake, &rec.x), 0);
    EXPECT_EQ(kolv_http_for(fake), tavrik_http_fake());
    // Binding a null extension removes the entry. Both entries refer to rec, a local of this test,
    // so they have to go before it returns.
    ASSERT_EQ(kolv_bind_http(fake, nullptr), 0);
    ASSERT_EQ(kolv_bind_http(&own, nullptr), 0);
    EXPECT_EQ(kolv_http_for(&own), nullptr);
}

TEST(TransportSelect, StartsWithoutTransportThenFollowsEachSelection)
{
    // The lazy start leaves the client without an extension.
    ASSERT_EQ(kolv_set_server("http://127.0.0.1:1/"), 0);
    EXPECT_EQ(g_c.http, nullptr);
    EXPECT_EQ(g_io, nullptr);

    ASSERT_EQ(kolv_use_fake(), 0);
    EXPECT_EQ(g_io, kolv_io_fake());
    EXPECT_EQ(g_c.http, tavrik_http_fake());

    RecordingHttp rec;
    ASSERT_EQ(kolv_set_http(&rec.x), 0);
    EXPECT_EQ(g_c.http, &rec.x);
    // An extension set directly has no I/O interface behind it, so the selection made by
    // kolv_use_fake is cleared rather than kept.
    EXPECT_EQ(g_io, nullptr);
    EXPECT_STREQ(g_op.op, "set_http");

    tavrik_io own = {};
    RecordingHttp other;
    // The binding has to come first, because kolv_set_io takes the extension from the lookup. The
    // unbound stranger below is refused for that reason.
    ASSERT_EQ(kolv_bind_http(&own, &other.x), 0);
    ASSERT_EQ(kolv_set_io(&own), 0);
    EXPECT_EQ(g_io, &own);
    EXPECT_EQ(g_c.http, &other.x);
    EXPECT_STREQ(g_op.op, "set_io");

    // Failures change neither.
    EXPECT_EQ(kolv_set_io(nullptr), KOLV_ERR_NO_IO);
    EXPECT_EQ(kolv_set_http(nullptr), KOLV_ERR_INVALID_ARG);
    tavrik_io stranger = {};
    EXPECT_EQ(kolv_set_io(&stranger), KOLV_ERR_NO_IO);
    EXPECT_EQ(g_io, &own);
    EXPECT_EQ(g_c.http, &other.x);
    // The last failed call was the one for stranger, so its code is recorded here and not the
    // KOLV_ERR_INVALID_ARG of the call before it.
    EXPECT_EQ(g_op.code, KOLV_ERR_NO_IO);
    ASSERT_EQ(kolv_bind_http(&own, nullptr), 0);
}

}  // namespace
