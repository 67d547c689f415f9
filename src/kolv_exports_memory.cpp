// The host's call to give back the memory the library keeps for reuse.
#include "kolv.h"
#include "kolv_util_blocks.h"

extern "C" void kolv_release_memory(void)
{
    kolv::kolv_blocks_release();
}
