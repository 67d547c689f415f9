// The frame around every operation, on a session of the host's or on the
// library-wide one: lock the session, start it if it has not started,
// reset the slot, run the engine call, end it (a met cancel decides the
// code), build the result document, unlock. Exports run their engine call
// through kolv_framed(); the library-wide session's globals live here too.
#ifndef KOLV_FRAME_H
#define KOLV_FRAME_H

#include "kolv_client.h"
#include "kolv_json.h"
#include "kolv_session.h"
#include "kolv_ticket_lock.h"
#include "kolv_util_blocks.h"

namespace kolv {

extern kolv_client g_c;        // the library-wide session's client
extern kolv_result g_op;       // its slot of every operation but list and stat
extern kolv_result g_list;     // its slot of list and stat; the item accessors read it
extern const tavrik_io *g_io;  // the I/O interface selected last
// The library lock, the library-wide session's lock; fair (kolv_ticket_lock.h).
extern kolv_ticket_lock g_lock;

// Starts the library-wide session once; call with g_lock held.
void kolv_ensure_init(void);
// Resets the slot for a new operation and makes it the session's last
// result; call with the session's lock held.
kolv_result *kolv_begin(kolv_session *s, kolv_result *r, const char *op);
// Begins an operation: kolv_begin, and a new sequence number that a
// cancel can aim at.
void kolv_op_begin(kolv_session *s, kolv_result *r, const char *op);
// Ends it: no cancel reaches it any more; a cancel it met makes the code
// KOLV_ERR_CANCELLED (whatever an inner step made of the stop). Stores the
// final code; a failure without a message gets the code's name.
int kolv_op_end(kolv_session *s, kolv_result *r, int rc);

// The kept large blocks idle for their time go back as an operation starts
// and ends, also when it needs none.
template<class Engine>
int kolv_framed(kolv_session *s, kolv_result *slot, const char *op, Engine engine)
{
    kolv_blocks_expire();
    kolv_ticket_guard g(s->lock);
    kolv_op_begin(s, slot, op);
    int rc = kolv_op_end(s, slot, engine(slot));
    kolv_c_result_json(slot);
    kolv_blocks_expire();
    return rc;
}

// Reads the session's last result under its lock.
template<class Read> auto kolv_last_of(const kolv_session *s, Read read) -> decltype(read(s->last))
{
    kolv_ticket_guard g(s->lock);
    return read(s->last);
}

}  // namespace kolv

#endif
