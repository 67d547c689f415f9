// The fair lock of the library-wide session and of every session: a ticket
// lock, so operations still run one at a time but take their turns in the
// order their threads arrived. A plain mutex lets the thread that just
// unlocked take it straight back, so a player streaming range after range
// would keep a folder listing on another thread waiting for as long as
// playback lasts; here a waiting thread goes next once the operation in
// flight has ended.
//
// Each waiter sleeps on the condition variable of its ticket's turn slot,
// and a hand-over wakes only the slot of the next ticket: with up to
// KOLV_TICKET_TURNS waiters exactly the thread served next wakes, instead
// of every waiter waking to look at its ticket. Built from a mutex and
// condition variables, statically initialisable: no allocation, no
// thread-local storage, nothing to run at load time. Not recursive: a
// thread that holds the lock and asks for it again waits for ever.
#ifndef KOLV_TICKET_LOCK_H
#define KOLV_TICKET_LOCK_H

#include <pthread.h>

namespace kolv {

// A power of two, so the slot of a ticket stays the same when the
// counters wrap around.
enum { KOLV_TICKET_TURNS = 16 };

struct kolv_ticket_lock {
    pthread_mutex_t m;                       // guards the two counters
    pthread_cond_t turn[KOLV_TICKET_TURNS];  // ticket t waits on turn[t % KOLV_TICKET_TURNS]
    unsigned next;                           // the ticket the next arriving thread draws
    unsigned serving;                        // the ticket whose holder owns the lock
};

// Kept by hand: the formatter spreads a braced macro body over many lines.
// clang-format off
#define KOLV_TICKET_COND_INIT_4 \
    PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER
#define KOLV_TICKET_LOCK_INIT {PTHREAD_MUTEX_INITIALIZER, {KOLV_TICKET_COND_INIT_4, \
    KOLV_TICKET_COND_INIT_4, KOLV_TICKET_COND_INIT_4, KOLV_TICKET_COND_INIT_4}, 0u, 0u}
// clang-format on

// For a lock in memory of its own (a session's): initialises and destroys
// it. Init returns 0, or -1 when the system refused (nothing to destroy).
int kolv_ticket_init(kolv_ticket_lock *l);
void kolv_ticket_destroy(kolv_ticket_lock *l);

// Draws a ticket and waits until it is served. The counters wrap around
// harmlessly: only equality is ever asked.
void kolv_ticket_acquire(kolv_ticket_lock *l);
// Hands the lock to the thread holding the next ticket, if one waits.
void kolv_ticket_release(kolv_ticket_lock *l);

// Holds a kolv_ticket_lock for the lifetime of a scope.
class kolv_ticket_guard {
public:
    explicit kolv_ticket_guard(kolv_ticket_lock *l) : l_(l) { kolv_ticket_acquire(l_); }
    ~kolv_ticket_guard() { kolv_ticket_release(l_); }
    kolv_ticket_guard(const kolv_ticket_guard &) = delete;
    kolv_ticket_guard &operator=(const kolv_ticket_guard &) = delete;

private:
    kolv_ticket_lock *l_;
};

}  // namespace kolv

#endif
