#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    try {
        std::printf("velmora-node %s\n", VELMORA_VERSION);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-node: %s\n", e.what());
        return 1;
    }
}
