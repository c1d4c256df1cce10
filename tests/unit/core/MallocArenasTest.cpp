#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velmora/core/MallocArenas.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmora {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcAllocator = false;  // the sanitizer's allocator serves malloc
#elif defined(__GLIBC__)
constexpr bool kGlibcAllocator = true;
#else
constexpr bool kGlibcAllocator = false;
#endif

#if defined(__GLIBC__)
// The arenas glibc has made so far, as malloc_info lists them.
int arenaCount() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (out == nullptr) return -1;
    malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, size);
    std::free(text);
    int count = 0;
    for (std::size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) {
        ++count;
    }
    return count;
}
#endif

// Many threads allocating at the same time, as the node's event loops and HTTP workers do, share the capped
// arenas instead of taking one each.
TEST(MallocArenasTest, threadsAllocatingTogetherShareTheCappedArenas) {
    if (!kGlibcAllocator) GTEST_SKIP() << "malloc is not glibc's here";
#if defined(__GLIBC__)
    ASSERT_EQ(MallocArenas::limit(nullptr), MallocArenas::kLimit);
    constexpr int kThreads = 24;
    std::latch allocated(kThreads);
    std::latch done(1);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&allocated, &done, i] {
                auto block = std::make_unique<char[]>(4096);
                block[0] = static_cast<char>(i);
                allocated.count_down();
                done.wait();
            });
        }
        allocated.wait();
        EXPECT_LE(arenaCount(), MallocArenas::kLimit);
        done.count_down();
    }
#endif
}

TEST(MallocArenasTest, anArenaLimitFromTheEnvironmentIsLeftAsItIs) {
    EXPECT_EQ(MallocArenas::limit("2"), 0);
    EXPECT_EQ(MallocArenas::limit("16"), 0);
}

}  // namespace
}  // namespace velmora
