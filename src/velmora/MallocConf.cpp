// The node allocates with jemalloc: its per-thread caches keep the HTTP and network threads off the arena locks
// that glibc's allocator made them queue on, and four arenas keep the resident memory bounded under a steady load
// (one arena per thread each kept its own peak). MALLOC_CONF in the environment overrides these options. Linked
// only into the programs that run on jemalloc: the node, and the chain builder and the catch-up benchmark, whose
// figures are measured against the node's.
extern "C" {
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): jemalloc reads this name at start
const char* malloc_conf = "narenas:4";
}
