// The wall-clock seam.
#include "core/clock.h"

#include <atomic>

namespace {
// Null until a test installs a clock; it is atomic because any thread reads it.
std::atomic<WallClockFn> s_clock{nullptr};
}

std::time_t wallNow()
{
    WallClockFn fn = s_clock.load(std::memory_order_acquire);
    return fn ? fn() : std::time(nullptr);
}

void setWallClock(WallClockFn fn)
{
    s_clock.store(fn, std::memory_order_release);
}
