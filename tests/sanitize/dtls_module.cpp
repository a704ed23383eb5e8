// A module loaded at run time whose thread-local variables hold the only pointers to heap blocks,
// as the plug-in's do.
#include <cstdlib>
#include <string>

namespace {
thread_local std::string* t_text = nullptr;
thread_local char* t_raw = nullptr;
void* volatile g_dropped = nullptr;
}  // namespace

extern "C" __attribute__((visibility("default"))) void dtlsFill(int leak) {
    delete t_text;
    t_text = new std::string(200, 'x');
    std::free(t_raw);
    t_raw = static_cast<char*>(std::malloc(300));
    if (leak) {  // a block nothing points at: the one leak the check must report
        g_dropped = std::malloc(77);
        g_dropped = nullptr;
    }
}
