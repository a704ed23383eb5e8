// Thread names through the system's own call: pthread_setname_np on Linux and macOS (which names
// only the calling thread), SetThreadDescription on Windows, looked up at run time since older
// Windows versions and mingw's headers lack it. Nothing here allocates or throws, so a thread may
// call it before its boundary catch.
#include "core/thread_name.h"

#include <cstddef>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {
constexpr std::size_t kMaxNameBytes = 15;
}  // namespace

void nameThisThread(const char* name)
{
    if (!name)
        return;
#if defined(_WIN32)
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const SetDescription setDescription = [] {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        // through void (*)(): the one function type a cast from another does not warn about
        return kernel ? reinterpret_cast<SetDescription>(
                            reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")))
                      : nullptr;
    }();
    if (!setDescription)
        return;
    wchar_t cut[kMaxNameBytes + 1] = {};
    for (std::size_t i = 0; i < kMaxNameBytes && name[i]; ++i)
        cut[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    setDescription(GetCurrentThread(), cut);
#else
    char cut[kMaxNameBytes + 1] = {};
    for (std::size_t i = 0; i < kMaxNameBytes && name[i]; ++i)
        cut[i] = name[i];
#if defined(__APPLE__)
    pthread_setname_np(cut);
#else
    pthread_setname_np(pthread_self(), cut);
#endif
#endif
}
