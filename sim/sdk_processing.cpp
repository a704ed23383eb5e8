// XPLMProcessing: flight loops and elapsed time.
#include "internal.h"

using namespace xpsim::detail;

XPLM_API float XPLMGetElapsedTime(void)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMGetElapsedTime");
    // The elapsed time is converted to float on return.
    return float(st().elapsed);
}

XPLM_API void XPLMRegisterFlightLoopCallback(XPLMFlightLoop_f inFlightLoop, float inInterval, void* inRefcon)
{
    State& s = st();
    std::lock_guard<std::mutex> lk(s.mtx);
    checkThread("XPLMRegisterFlightLoopCallback");
    if (!inFlightLoop) {
        addViolation("XPLMRegisterFlightLoopCallback with a null callback");
        return;
    }
    FlightLoop f;
    f.fn = inFlightLoop;
    f.refcon = inRefcon;
    f.lastCall = s.elapsed;
    // A negative interval counts frames, rounded to the nearest frame: -1 is due at frame + 1, and
    // -2.4 at frame + 2 (2.9 truncated). A positive interval counts seconds from now, and zero
    // leaves the loop unscheduled.
    if (inInterval < 0) {
        f.scheduled = true;
        f.byFrames = true;
        f.dueFrame = s.frame + std::int64_t(-inInterval + 0.5f);
    } else if (inInterval > 0) {
        f.scheduled = true;
        f.byFrames = false;
        f.dueTime = s.elapsed + inInterval;
    }
    s.loops.push_back(f);
}

XPLM_API void XPLMUnregisterFlightLoopCallback(XPLMFlightLoop_f inFlightLoop, void* inRefcon)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMUnregisterFlightLoopCallback");
    // The first live match is marked dead rather than erased, so its entry stays in st().loops but
    // never matches again.
    for (FlightLoop& f : st().loops) {
        if (f.alive && f.fn == inFlightLoop && f.refcon == inRefcon) {
            f.alive = false;
            return;
        }
    }
    addViolation("XPLMUnregisterFlightLoopCallback does not match a registered flight loop");
}
