// The plug-in in xpsim with its network thread following the stand-in service: no SDK call off
// the main thread, and stop joins the thread within one transfer.
#include "net/slots.h"
#include "sim_fixture.h"
#include "stub_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using testsupport::StubService;

class WorkerInSim : public testsupport::SimTest {};

TEST_F(WorkerInSim, FollowsTheServiceWithoutThreadingViolationsAndStopsPromptly)
{
    StubService stub(std::string(STOPLUME_SOURCE_DIR) + "/service/data/example.json", "1");
    if (!stub.running())
        GTEST_SKIP() << "the stand-in service did not start";
    std::filesystem::create_directories(tree.pluginDir + "/resources");
    std::ofstream(tree.pluginDir + "/resources/settings.json")
        << R"({"server_enabled": true, "server_host": "127.0.0.1", "server_port": )" << stub.port
        << R"(, "log_level": 0})";
    xpsim::setDouble("sim/flightmodel/position/latitude", 50.0333);
    xpsim::setDouble("sim/flightmodel/position/longitude", 8.5706);
    xpsim::setFloat("sim/flightmodel/position/y_agl", 5.0f);
    startEnabled();
    // Two nearest requests mean a full fetch followed by a live poll. runFrame keeps the main
    // thread turning meanwhile.
    EXPECT_TRUE(testsupport::waitUntil([&] { return stub.requests("/api/nearest").size() >= 2; },
                                       "a full fetch, then a live poll", testsupport::kWaitLimit, [] {
                                           xpsim::runFrame();
                                           std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                       }));
    // The version is asked exactly once.
    EXPECT_EQ(stub.requests("/api/version").size(), 1u);
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_EQ(g_netNewIcao, "EDDF");
    }
    auto t0 = std::chrono::steady_clock::now();
    stopClean();
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The bound allows one 1 s long poll plus one 100 ms sleep step, with some margin.
    EXPECT_LT(secs, 1.6) << "a 1 s long poll at most, then the 100 ms sleep step";
    bool linkLine = false, sceneryLine = false;
    for (const auto& l : xpsim::logLines()) {
        linkLine |= l.text.find("web server link enabled: http://127.0.0.1:" + std::to_string(stub.port)) !=
                    std::string::npos;
        sceneryLine |= l.text.find("scenery [EDDF]: default (publisher=\"\")") != std::string::npos;
        // Every log line, including those caused by the worker, must carry the main-thread mark.
        EXPECT_TRUE(l.mainThread) << l.text;
    }
    EXPECT_TRUE(linkLine);
    EXPECT_TRUE(sceneryLine);
}
