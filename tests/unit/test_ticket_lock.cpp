// The library lock hands itself over in arrival order: a thread that
// releases it and asks again at once queues behind the threads already
// waiting, so a folder listing on one thread gets its turn while another
// thread streams range after range.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_extension.h"
#include "kolv.h"
#include "kolv_frame.h"
#include "kolv_ticket_lock.h"

using namespace kolv;

namespace {

// Threads waiting for l or holding it, read under its own mutex.
unsigned queued(kolv_ticket_lock *l)
{
    pthread_mutex_lock(&l->m);
    unsigned n = l->next - l->serving;
    pthread_mutex_unlock(&l->m);
    return n;
}

void wait_queued(kolv_ticket_lock *l, unsigned n)
{
    while (queued(l) < n)
        std::this_thread::yield();
}

TEST(TicketLock, WaitersGoInArrivalOrderBeforeTheHolderReturns)
{
    kolv_ticket_lock l = KOLV_TICKET_LOCK_INIT;
    std::mutex order_m;
    std::vector<int> order;
    auto take = [&](int who) {
        kolv_ticket_guard g(&l);
        std::lock_guard<std::mutex> o(order_m);
        order.push_back(who);
    };

    kolv_ticket_acquire(&l);
    std::vector<std::thread> waiters;
    for (int who = 1; who <= 3; who++) {
        waiters.emplace_back(take, who);
        wait_queued(&l, 1u + (unsigned)who);
    }
    // The holder lets go and asks again straight away, as a streamer does.
    kolv_ticket_release(&l);
    take(0);
    for (std::thread &t : waiters)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(queued(&l), 0u);
}

// More waiters than the lock has turn slots share slots; a hand-over then
// wakes those of the slot, and only the one served goes on. A lock made by
// kolv_ticket_init (a session's) behaves the same.
TEST(TicketLock, ManyMoreWaitersThanSlotsStillGoInArrivalOrder)
{
    kolv_ticket_lock l;
    ASSERT_EQ(kolv_ticket_init(&l), 0);
    const int n = 3 * KOLV_TICKET_TURNS + 5;
    std::mutex order_m;
    std::vector<int> order;
    kolv_ticket_acquire(&l);
    std::vector<std::thread> waiters;
    for (int who = 1; who <= n; who++) {
        waiters.emplace_back([&, who] {
            kolv_ticket_guard g(&l);
            std::lock_guard<std::mutex> o(order_m);
            order.push_back(who);
        });
        wait_queued(&l, 1u + (unsigned)who);
    }
    kolv_ticket_release(&l);
    for (std::thread &t : waiters)
        t.join();
    std::vector<int> want;
    for (int who = 1; who <= n; who++)
        want.push_back(who);
    EXPECT_EQ(order, want);
    EXPECT_EQ(queued(&l), 0u);
    kolv_ticket_destroy(&l);
}

// An engine whose first GET waits at a gate, and which logs the method of
// every request in the order the requests reached it.
struct GatedEngine {
    tavrik_http x = http_extension(this, request);
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, open = false;
    std::vector<std::string> log;

    static int request(void *ctx, const tavrik_http_request *rq, long *code, char **err)
    {
        GatedEngine *e = static_cast<GatedEngine *>(ctx);
        *err = nullptr;
        bool get = strcmp(rq->method, "GET") == 0;
        {
            std::unique_lock<std::mutex> g(e->m);
            e->log.push_back(rq->method);
            if (get && e->log.size() == 1) {
                e->inside = true;
                e->cv.notify_all();
                e->cv.wait(g, [e] { return e->open; });
            }
        }
        *code = get ? 206 : 207;
        rq->on_header(rq->user, ":status", get ? "206" : "207");
        if (get) {
            rq->on_header(rq->user, "Content-Range", "bytes 0-3/100");
            rq->on_body(rq->user, "abcd", 4);
        } else {
            static const char ms[] =
                "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                "<d:href>/a.mp3</d:href><d:propstat><d:prop><d:resourcetype/></d:prop>"
                "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                "</d:multistatus>";
            rq->on_body(rq->user, ms, sizeof ms - 1);
        }
        return 0;
    }
};

TEST(LibraryLock, ListingWaitsForAtMostTheRangeInFlight)
{
    GatedEngine e;
    ASSERT_EQ(kolv_set_http(&e.x), KOLV_OK);
    ASSERT_EQ(kolv_set_server("http://dav.local/"), KOLV_OK);

    int range_rc[2] = {-99, -99};
    std::thread streamer([&] {
        for (int &rc : range_rc)
            rc = kolv_download_range("/a.mp3", 0, 3);
    });
    {
        std::unique_lock<std::mutex> g(e.m);
        e.cv.wait(g, [&] { return e.inside; });
    }
    int stat_rc = -99;
    std::thread lister([&] { stat_rc = kolv_stat("/a.mp3"); });
    wait_queued(&g_lock, 2);
    {
        std::lock_guard<std::mutex> g(e.m);
        e.open = true;
        e.cv.notify_all();
    }
    streamer.join();
    lister.join();
    EXPECT_EQ(range_rc[0], KOLV_OK);
    EXPECT_EQ(range_rc[1], KOLV_OK);
    EXPECT_EQ(stat_rc, KOLV_OK);
    EXPECT_EQ(e.log, (std::vector<std::string>{"GET", "PROPFIND", "GET"}));
    kolv_use_fake();  // the engine goes out of scope
}

}  // namespace
