// The operating system's random source.
#if defined(_WIN32)
#define _CRT_RAND_S  // rand_s: the system's generator (RtlGenRandom)
#endif
#include "core/random.h"

#include <cerrno>

#if defined(_WIN32)
#include <stdlib.h>
#elif defined(__APPLE__)
#include <stdlib.h>
#else
#include <sys/random.h>
#endif

// Fills out from the platform's generator. A zero n writes nothing and returns true on every
// branch.
bool osRandomBytes(void* out, std::size_t n)
{
    unsigned char* p = static_cast<unsigned char*>(out);
#if defined(_WIN32)
    for (std::size_t i = 0; i < n; ++i) {
        unsigned int v = 0;
        if (rand_s(&v) != 0)
            return false;
        // rand_s yields 32 bits and only the low byte is kept, so the loop makes one call per
        // byte.
        p[i] = static_cast<unsigned char>(v);
    }
    return true;
#elif defined(__APPLE__)
    arc4random_buf(p, n);
    return true;
#else
    std::size_t done = 0;
    while (done < n) {
        // getrandom may return fewer bytes than asked, so the loop advances by what it got. An
        // interrupted call (EINTR) is retried; any other error gives false.
        const ssize_t got = getrandom(p + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
#endif
}
