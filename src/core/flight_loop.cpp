// The flight loop: one call per step, in the order the frame runs them.
#include "core/flight_loop.h"

#include "core/log.h"

#include <exception>

namespace {
void frameSteps()
{
    flushLogQueue();  // other threads' lines first, in order
}
}  // namespace

float flightLoopCB(float, float, int, void*)
{
    try {
        frameSteps();
    } catch (const std::exception& e) {
        logAt(LOG_INFO, std::string("flight loop error: ") + e.what());
    } catch (...) {
        logAt(LOG_INFO, "flight loop error");
    }
    return -1.0f;
}
