#pragma once

#include <cstdio>
#include <cstdlib>

namespace velmora::fuzz {

// A broken invariant: says which one, then aborts so that libFuzzer keeps the input and a replay fails.
inline void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace velmora::fuzz
