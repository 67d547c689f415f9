// RapidJSON as this library may use it. The shared object links against libc
// alone and every allocation must go through kolv_malloc, so the library's
// defaults (operator new, assert) are replaced before the headers are seen,
// and every reader and writer gets one of the allocators below. Include
// RapidJSON only through this header: a translation unit that saw the
// defaults would pull in the C++ runtime and break the one-definition rule.
#ifndef KOLV_JSON_RAPID_H
#define KOLV_JSON_RAPID_H

#ifdef RAPIDJSON_RAPIDJSON_H_
#error "RapidJSON was included before kolv_json_rapid.h"
#endif

#include <new>
#include <stddef.h>

#include "kolv_alloc.h"

namespace kolv {

// Only fallback allocators are ever created through these, and only when a
// caller passes none; every caller in the library passes one.
template<class T> T *kolv_rj_new(const T &v)
{
    void *p = kolv_malloc(sizeof(T));
    return p ? new (p) T(v) : nullptr;
}
template<class T> void kolv_rj_delete(T *p)
{
    if (p) {
        p->~T();
        kolv_free(p);
    }
}

}  // namespace kolv

#define RAPIDJSON_NEW(x)    ::kolv::kolv_rj_new(x)
#define RAPIDJSON_DELETE(x) ::kolv::kolv_rj_delete(x)
// The asserts check call sequences that the wrappers already enforce; the
// expression is not evaluated, and no __assert_fail is referenced.
#define RAPIDJSON_ASSERT(x) ((void)sizeof(!(x)))

#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

namespace kolv {

// An allocator over the library heap, for stacks that must be able to grow.
struct kolv_rj_heap {
    static const bool kNeedFree = true;
    void *Malloc(size_t n) { return n ? kolv_malloc(n) : nullptr; }
    void *Realloc(void *p, size_t, size_t n)
    {
        if (n == 0) {
            kolv_free(p);
            return nullptr;
        }
        return kolv_realloc(p, n);
    }
    static void Free(void *p) { kolv_free(p); }
};

// A fixed inline block for a stack whose depth the owner bounds: RapidJSON
// stores through the pointer it gets without checking it, so a stack that
// never asks for more than the block can never meet a failed allocation.
template<size_t N> struct kolv_rj_inline {
    static const bool kNeedFree = false;
    alignas(max_align_t) unsigned char block[N];
    void *Malloc(size_t n) { return n <= N ? block : nullptr; }
    void *Realloc(void *, size_t, size_t n) { return n <= N ? block : nullptr; }
    static void Free(void *) {}
};

}  // namespace kolv

#endif
