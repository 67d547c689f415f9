// The frame around every exported operation: the global client, the two
// result slots, the library lock and the lazy start. Exports in the
// kolv_exports*.cpp files run their engine call through kolv_framed().
#ifndef KOLV_FRAME_H
#define KOLV_FRAME_H

#include "kolv_client.h"
#include "kolv_json.h"
#include "kolv_ticket_lock.h"

namespace kolv {

extern kolv_client g_c;        // the client of all exported operations
extern kolv_result g_op;       // slot of every operation but list and stat
extern kolv_result g_list;     // slot of list and stat; the item accessors read it
extern kolv_result *g_last;    // slot of the most recent framed operation
extern const tavrik_io *g_io;  // the I/O interface selected last
// The library lock, taken before any other; fair (kolv_ticket_lock.h).
extern kolv_ticket_lock g_lock;

// Runs the lazy start once; call with g_lock held.
void kolv_ensure_init(void);
// Resets the slot for a new operation and makes it the last result.
kolv_result *kolv_begin(kolv_result *r, const char *op);
// Stores the final code; a failure without a message gets the code's name.
int kolv_end(kolv_result *r, int rc);

// The whole frame: lock, lazy start, reset the slot, run the engine call,
// store the code, build the result document, unlock.
template<class Engine> int kolv_framed(kolv_result *slot, const char *op, Engine engine)
{
    kolv_ticket_guard g(&g_lock);
    kolv_ensure_init();
    kolv_begin(slot, op);
    int rc = kolv_end(slot, engine(slot));
    kolv_c_result_json(slot);
    return rc;
}

}  // namespace kolv

#endif
