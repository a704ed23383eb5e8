// Waiting in a test for what another thread or process brings about (a state, a file, a log line):
// polled up to a deadline far beyond what a loaded two-core machine needs, never a fixed time; a
// wait that runs out fails naming what it awaited.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::milliseconds kWaitLimit{60000};

// Polls done() until it holds or the limit passes; step() runs between two polls (a simulator
// frame, say), a short sleep when there is none.
inline ::testing::AssertionResult waitUntil(const std::function<bool()>& done, const std::string& what,
                                            std::chrono::milliseconds limit = kWaitLimit,
                                            const std::function<void()>& step = nullptr)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return ::testing::AssertionFailure() << "waited " << limit.count() / 1000.0 << " s for " << what;
        if (step)
            step();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace testsupport
