// The session operations on named properties, the quota and locks.
#include <string.h>

#include "kolv_alloc.h"

#include "kolv_client_props.h"
#include "kolv_frame.h"
#include "kolv_session.h"

using namespace kolv;

// Fetches, sets and removes named properties, asks for the quota and handles lock tokens, each as
// one framed operation on op_slot. Argument checks other than the null session sit inside the
// frame, so their error text lands in the result. The equality asserted here carries weight in
// kolv_session_lock, which checks the host's buffer against the public size and then passes the
// pointer on without a length.
static_assert(KOLV_LOCK_TOKEN_SIZE == KOLV_LOCK_TOKEN_MAX, "the public token size is the engine's");

extern "C" {

int kolv_session_propget(kolv_session *s, const char *path, const char *const *names, int n,
                         kolv_prop_cb cb, void *user)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    // The return type is spelled out because the branches return both enum constants and int,
    // which deduction would reject.
    return kolv_framed(s, s->op_slot, "propget", [&](kolv_result *r) -> int {
        if (!cb) {
            kolv_c_error(s->c, r, KOLV_ERR_INVALID_ARG, "cb is NULL");
            return KOLV_ERR_INVALID_ARG;
        }
        kolv_prop_values *v = (kolv_prop_values *)kolv_malloc(sizeof *v);
        if (!v)
            return kolv_c_oom(s->c, r);
        // kolv_props_parse expects a zero-filled record, and the zeros also let
        // kolv_prop_values_free run on one that was never filled.
        memset(v, 0, sizeof *v);
        int rc = kolv_c_propget(s->c, r, path, names, n, v);
        // Runs only after a success. The index goes into arrays of KOLV_PROPS_MAX entries, so a
        // success from kolv_c_propget has to mean that n is at most 32.
        for (int i = 0; rc == KOLV_OK && i < n; i++) {
            // A name the answer left out is still reported, with status 0 and "". The text is
            // freed after the loop, so the callback must copy what it keeps. If it returns nonzero
            // for the second of three names, the third is not delivered.
            if (cb(user, names[i], v->status[i], v->text[i].p ? v->text[i].p : "") != 0) {
                kolv_c_error(s->c, r, KOLV_ERR_CANCELLED, "stopped by the callback");
                rc = KOLV_ERR_CANCELLED;
            }
        }
        // Reached after a failure or a stop as well; the buffers go first because the record holds
        // their pointers.
        kolv_prop_values_free(v);
        kolv_free(v);
        return rc;
    });
}

int kolv_session_propset(kolv_session *s, const char *path, const char *name, const char *value)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "propset", [&](kolv_result *r) -> int {
        // Further down a null value means remove, so letting it through would turn a set into a
        // delete. An empty string is still a set.
        if (!value) {
            kolv_c_error(s->c, r, KOLV_ERR_INVALID_ARG, "value is NULL");
            return KOLV_ERR_INVALID_ARG;
        }
        return kolv_c_proppatch(s->c, r, path, name, value);
    });
}

int kolv_session_propdel(kolv_session *s, const char *path, const char *name)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "propdel", [&](kolv_result *r) -> int {
        // The null value is what makes this patch a remove.
        return kolv_c_proppatch(s->c, r, path, name, nullptr);
    });
}

int kolv_session_quota(kolv_session *s, const char *path, long long *available, long long *used)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "quota", [&](kolv_result *r) -> int {
        return kolv_c_quota(s->c, r, path, available, used);
    });
}

int kolv_session_lock(kolv_session *s, const char *path, long timeout_s, char *token,
                      size_t token_size)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "lock", [&](kolv_result *r) -> int {
        // Done before the size check, so a buffer that is too small, even one of a single byte,
        // reads as an empty string after the refusal.
        if (token && token_size > 0)
            token[0] = '\0';
        if (!token || token_size < KOLV_LOCK_TOKEN_SIZE) {
            kolv_c_error(s->c, r, KOLV_ERR_INVALID_ARG,
                         "the token buffer must hold KOLV_LOCK_TOKEN_SIZE bytes");
            return KOLV_ERR_INVALID_ARG;
        }
        return kolv_c_lock(s->c, r, path, timeout_s, token);
    });
}

int kolv_session_unlock(kolv_session *s, const char *path, const char *token)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "unlock",
                       [&](kolv_result *r) -> int { return kolv_c_unlock(s->c, r, path, token); });
}

int kolv_session_set_lock_token(kolv_session *s, const char *token)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "set_lock_token", [&](kolv_result *r) -> int {
        return kolv_c_set_lock_token(s->c, r, token);
    });
}
}
