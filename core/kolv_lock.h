// The library's lock: a plain mutex, statically initialisable, and a guard
// that holds it for the lifetime of a scope.
#ifndef KOLV_LOCK_H
#define KOLV_LOCK_H

#include <pthread.h>

namespace kolv {

typedef pthread_mutex_t kolv_lock_t;
#define KOLV_LOCK_INIT PTHREAD_MUTEX_INITIALIZER

// Holds a kolv_lock_t for the lifetime of a scope.
class kolv_guard {
public:
    explicit kolv_guard(kolv_lock_t *l) : l_(l) { pthread_mutex_lock(l_); }
    ~kolv_guard() { pthread_mutex_unlock(l_); }
    kolv_guard(const kolv_guard &) = delete;
    kolv_guard &operator=(const kolv_guard &) = delete;

private:
    kolv_lock_t *l_;
};

}  // namespace kolv

#endif
