// The two central records: the connection settings of a client and the
// outcome of one operation, with their routines and the one way the engine
// reports a failure (kolv_c_error).
#ifndef KOLV_CLIENT_H
#define KOLV_CLIENT_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "kolv.h"
#include "kolv_lock.h"
#include "kolv_util.h"

namespace kolv {

enum {
    KOLV_MAX_HEADERS = 32,  // custom headers a host may add
    KOLV_ERR_LEN = 512,     // error text, terminator included
    KOLV_PATH_MAX = 4096    // normalised paths and the base path
};

// What a session hands the request runner besides the settings: the
// limits of every request and its cancel state. active and target are read
// and written atomically (__atomic builtins): a cancel arrives from any
// thread while the operation runs; everything else belongs to the thread
// that holds the session's lock.
struct kolv_run_ctl {
    unsigned active;  // sequence number of the operation in flight, 0 when none
    unsigned target;  // the operation a cancel aimed at, 0 for none
    unsigned last;    // the sequence number drawn last
    int hit;          // the operation in flight met its cancel
    long connect_ms;  // the three limits of the engine; 0 its own choice
    long stall_ms;
    long total_ms;
};

// True when a cancel aimed at the operation in flight.
static inline bool kolv_ctl_cancelled(const kolv_run_ctl *t)
{
    if (!t)
        return false;
    unsigned a = __atomic_load_n(&t->active, __ATOMIC_ACQUIRE);
    return a != 0 && __atomic_load_n(&t->target, __ATOMIC_ACQUIRE) == a;
}

struct kolv_client {
    char scheme[8];
    char host[256];
    int port;
    char base[KOLV_PATH_MAX];  // normalised, begins and ends with "/"
    char *user;                // null: no credentials
    char *pass;                // null is sent as ""
    char *ua;                  // null: the default user agent
    char *hname[KOLV_MAX_HEADERS];
    char *hval[KOLV_MAX_HEADERS];
    int nhdr;
    int prop_mode;  // 0 allprop, 1 the explicit property list
    int armed;      // writes allowed
    char *lock_if;  // "(<token>)": the If header of writing requests; null: none
    int has_server;
    const tavrik_http *http;  // not owned; null when none is usable
    kolv_run_ctl *ctl;        // the session's; null: no cancel, the engine's limits
};

struct kolv_result {
    int code;
    long http;
    char err[KOLV_ERR_LEN];
    kolv_items items;
    kolv_diag diag;
    unsigned char *chunk;  // ranged download bytes, owned
    size_t chunk_len;
    size_t chunk_cap;
    int64_t range_total;  // "range": remote size; "download": bytes written; -1 unknown
    char *json;           // the result document, owned
    const char *op;       // operation name literal
    int failure;          // KOLV_FAIL_* of the request that ended the operation
    int no_items;         // the document leaves the items out (a session's listing)
    size_t counted;       // with no_items: the entries a listing handed out
};

void kolv_client_init(kolv_client *c);
void kolv_client_free(kolv_client *c);
// Releases the password, zeroed first, and clears it.
void kolv_c_free_pass(kolv_client *c);
void kolv_result_reset(kolv_result *r, const char *op);
void kolv_result_free(kolv_result *r);

// Formats the error text of r and sets its code. The text is cut where
// "Authorization" begins and every occurrence of the client's password (and
// the first bytes of one that the 511-byte bound cut short) is masked with
// asterisks, so no error text ever carries a secret.
void kolv_c_error(const kolv_client *c, kolv_result *r, int code, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The name text of a result code ("OK", "ERR_HTTP", ...; "ERR_UNKNOWN").
const char *kolv_code_name(int code);

// Reports exhausted memory: KOLV_ERR_OOM with "out of memory".
int kolv_c_oom(const kolv_client *c, kolv_result *r);

}  // namespace kolv

#endif
