/*
 * Caps glibc's malloc arenas through mallopt, and changes nothing when the environment value is
 * non-empty or the C library lacks the option.
 */
#include "velmora/core/MallocArenas.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmora {

int MallocArenas::limit(const char* environmentValue) noexcept {
    if (environmentValue != nullptr && *environmentValue != '\0') return 0;
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    return mallopt(M_ARENA_MAX, kLimit) == 1 ? kLimit : 0;
#else
    return 0;
#endif
}

}  // namespace velmora
