#pragma once

namespace velmora {

// glibc gives each thread that allocates an arena of its own (up to eight per processor), and an arena keeps what
// is freed into it. With the node's ninety-odd threads, ever more arenas each held their own peak under a steady
// load and the resident memory kept climbing while the live heap hardly grew; a few shared arenas serve the
// node's allocation rate.
class MallocArenas {
public:
    static constexpr int kLimit = 4;

    // Caps the process's malloc arenas at kLimit unless `environmentValue` (MALLOC_ARENA_MAX, null when unset)
    // is set, which the operator's glibc already applies. Call before any thread starts; returns the cap it set,
    // or 0 when it set none.
    static int limit(const char* environmentValue) noexcept;
};

}  // namespace velmora
