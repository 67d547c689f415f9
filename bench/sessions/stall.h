// The workloads of the sessions benchmark around a server that stops
// answering (the delaying proxy held after a first good read): a stat on
// another session while a read hangs, and how soon a cancel ends a read.
#ifndef KOLV_BENCH_SESSIONS_STALL_H
#define KOLV_BENCH_SESSIONS_STALL_H

#include <string>

#include "delay_proxy.h"
#include "measure.h"
#include "scan.h"

struct Latencies {
    Samples ms;
    std::string error;
};

// True when the curl engine asks cancelled() while it waits.
bool engine_cancels(const Target &t);

// Session A reads through the proxy, which then holds; meanwhile session B
// (same engine) stats a track on `direct`. The stat's time, per try.
Latencies stat_beside_hung_read(const Library &lib, const Target &held, DelayProxy *proxy,
                                const Target &direct, int tries);
// A read through the held proxy, cancelled after `after_ms`: the time from
// the cancel to the read's return, per try (each must end KOLV_ERR_CANCELLED).
Latencies cancel_latency(const Library &lib, const Target &held, DelayProxy *proxy, int tries,
                         int after_ms);

#endif
