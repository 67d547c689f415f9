// Searches every block the library frees, or that realloc moves away from,
// for secrets, to prove that credentials are zeroed before they go back to
// the heap. New blocks start zeroed, so what is found was written by the
// library and not left in reused heap by someone else.
#ifndef KOLV_TEST_FREED_WATCH_H
#define KOLV_TEST_FREED_WATCH_H

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kolv_alloc.h"

using namespace kolv;

class FreedWatch {
public:
    explicit FreedWatch(std::initializer_list<const char *> needles)
    {
        needles_ = std::vector<std::string>(needles.begin(), needles.end());
        found_ = 0;
        kolv_mem.malloc_fn = zeroed_malloc;
        kolv_mem.realloc_fn = moving_realloc;
        kolv_mem.free_fn = check_free;
    }
    ~FreedWatch()
    {
        kolv_mem.malloc_fn = malloc;
        kolv_mem.realloc_fn = realloc;
        kolv_mem.free_fn = free;
    }
    FreedWatch(const FreedWatch &) = delete;
    FreedWatch &operator=(const FreedWatch &) = delete;
    // Freed blocks that held one of the needles.
    int found() const { return found_; }

private:
    static inline std::vector<std::string> needles_;
    static inline int found_;

    static void check_free(void *p)
    {
        if (p) {
            const char *s = static_cast<const char *>(p);
            size_t n = malloc_usable_size(p);
            for (const std::string &needle : needles_)
                if (memmem(s, n, needle.data(), needle.size()))
                    found_++;
        }
        free(p);
    }
    static void *zeroed_malloc(size_t n)
    {
        void *p = malloc(n);
        if (p)
            memset(p, 0, malloc_usable_size(p));
        return p;
    }
    static void *moving_realloc(void *p, size_t n)
    {
        void *q = zeroed_malloc(n);
        if (q && p)
            memcpy(q, p, std::min(n, malloc_usable_size(p)));
        if (q || n == 0)
            check_free(p);
        return q;
    }
};

#endif
