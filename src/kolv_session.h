// The session record behind both faces of the library: every kolv_session
// of kolv_session_new(), and the one library-wide session that the
// KOLV_1.1 exports run on (its client g_c, its slots g_op and g_list, its
// lock the fair library lock g_lock). An operation reaches a session only
// through the frame of kolv_frame.h.
#ifndef KOLV_SESSION_INTERNAL_H
#define KOLV_SESSION_INTERNAL_H

#include "kolv.h"
#include "kolv_client.h"
#include "kolv_ticket_lock.h"

struct kolv_session {
    kolv::kolv_client *c;          // the settings and the engine
    kolv::kolv_result *op_slot;    // slot of every operation but list and stat
    kolv::kolv_result *list_slot;  // slot of list and stat
    kolv::kolv_result *last;       // slot of the most recent operation
    kolv::kolv_ticket_lock *lock;  // serialises the operations and accessors
    kolv::kolv_run_ctl ctl;        // cancel state and limits, under lock but for cancel
    int started;                   // the client is set up (the library-wide one starts lazily)
};

namespace kolv {

// The library-wide session (kolv_exports.cpp).
extern kolv_session g_session;

// A session of kolv_session_new(): the record and what it points to, in
// one allocation. s comes first, so a kolv_session of this kind is its
// kolv_session_own.
struct kolv_session_own {
    kolv_session s;
    kolv_client c;
    kolv_result r;  // both slots: a session keeps one result
    kolv_ticket_lock lock;
};

}  // namespace kolv

#endif
