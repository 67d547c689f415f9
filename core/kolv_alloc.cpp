// The allocator table behind kolv_malloc, kolv_realloc and kolv_free.
#include "kolv_alloc.h"

#include <stdlib.h>

namespace kolv {

kolv_allocator kolv_mem = {malloc, realloc, free};

}  // namespace kolv
