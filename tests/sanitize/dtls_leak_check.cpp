// Loads dtls_module, fills its thread-local variables on this thread and on a second one that
// stays alive, and runs the leak check while both hold their blocks: the check must neither die
// nor report the blocks, and still report the one block the module drops when asked to.
// Usage: dtls_leak_check <module> <leak: 0|1>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern "C" int __lsan_do_recoverable_leak_check();

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    void* module = dlopen(argv[1], RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "dtls_leak_check: %s\n", dlerror());
        return 2;
    }
    auto fill = reinterpret_cast<void (*)(int)>(dlsym(module, "dtlsFill"));
    if (!fill)
        return 2;
    const int leak = std::atoi(argv[2]);
    fill(leak);
    std::atomic<bool> filled{false}, done{false};
    std::thread other([&] {
        fill(0);
        filled = true;
        while (!done)
            std::this_thread::yield();
    });
    while (!filled)
        std::this_thread::yield();
    const int leaked = __lsan_do_recoverable_leak_check();
    done = true;
    other.join();
    std::printf("dtls_leak_check: %s\n", leaked ? "leaks found" : "no leak");
    return leaked;
}
