// The FTG session driven tick by tick: the airport, the callsign and the service's FTG lists set
// as the network thread hands them over, a clock the test moves, the card calls recorded, the
// posts kept, and background operations that wait until the test lets them finish.
#pragma once
#include "ftg_fixture.h"

#include "core/clock.h"
#include "ftg/background_ops.h"
#include "ftg/route.h"
#include "ftg/session.h"
#include "net/service.h"
#include "net/worker.h"
#include "scenery/durable.h"
#include "net_state.h"
#include "wait.h"

#include <atomic>
#include <set>

namespace ftgtest {

inline std::time_t s_now = 1700000000;
inline std::vector<std::string> s_card;  // "show 500x424", "top 340x62", "resize 380x215", "hide", "panel"
inline bool s_panelShown = false;
inline std::atomic<int> s_scans{0}, s_cuts{0};
inline std::atomic<bool> s_release{false};

inline ftg::OpResult heldOp()
{
    testsupport::waitUntil([] { return s_release.load(); }, "the test to let the operation go");
    ftg::OpResult r;
    r.msg = "held by the test";
    return r;
}

inline FtgCardOps recordingCard()
{
    return {[](int w, int h) { s_card.push_back("show " + std::to_string(w) + "x" + std::to_string(h)); },
            [](int w, int h) { s_card.push_back("top " + std::to_string(w) + "x" + std::to_string(h)); },
            [](int w, int h) { s_card.push_back("resize " + std::to_string(w) + "x" + std::to_string(h)); },
            [] { s_card.push_back("hide"); },
            [] { return s_panelShown; },
            [] {
                s_panelShown = !s_panelShown;
                s_card.push_back("panel");
            }};
}

class SessionTest : public FtgTest {
protected:
    void SetUp() override
    {
        FtgTest::SetUp();
        s_now = 1700000000;
        setWallClock([] { return s_now; });
        g_ftgCard = recordingCard();
        s_card.clear();
        s_panelShown = false;
        s_scans = s_cuts = 0;
        s_release = false;
        g_ftgOps.extract = [](const std::string&, const std::string&, const std::string&) {
            ++s_scans;
            return heldOp();
        };
        g_ftgOps.suppress = [](const std::string&, const std::string&, const std::string&, const ftg::SuppressScope&) {
            ++s_cuts;
            return heldOp();
        };
        ftgResetSession();
        g_ftgAutoAccept = 0;
        g_ftgHideCard = g_ftgHideOthers = false;
        g_serverOn = true;  // posts are queued; no network thread runs
        g_acAgl = 1.0;
        g_curIcao = "TEST";
        setCallsign("DLH4AB");
        setFtg(NetFtgData{});
        clearPosts();
        ftgSetStatus("");
    }
    void TearDown() override
    {
        finishOps();
        g_serverOn = false;
        clearPosts();
        setWallClock(nullptr);
        g_curIcao.clear();
        setCallsign("");
        setFtg(NetFtgData{});
        ftgResetSession();
        g_forceConn = false;
        g_holds.clear();
        g_ftgOps = sceneryOperations();
        FtgTest::TearDown();
    }
    void finishOps()
    {
        s_release = true;
        EXPECT_TRUE(testsupport::waitUntil([] { return !g_ftgBusy.load(); }, "the scenery operation to end"));
        ftgJoinOp();
        flushLogQueue();
    }
    static void setCallsign(const std::string& cs)
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_callsign = cs;
        g_ftgListsSet = true;
    }
    static void setFtg(NetFtgData d)
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        storeFtgDataLocked(std::move(d));
    }
    static NetFtgData lists(std::vector<std::string> requests, std::vector<std::string> active)
    {
        NetFtgData d;
        d.requests = std::move(requests);
        d.active = std::move(active);
        return d;
    }
    static std::vector<std::pair<std::string, std::string>> posts() { return testsupport::queuedPosts(); }
    static void clearPosts() { testsupport::clearQueuedPosts(); }
    // The published network of TEST as the worker hands it over.
    static void publishNetwork(std::vector<NetFtgStr> strs, const std::string& rev = "7")
    {
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_ftgSrvIcao = "TEST";
            g_ftgSrvStrs = std::move(strs);
            g_ftgSrvRev = rev;
        }
        g_ftgSrvDirty.store(true);
    }
    static NetFtgStr edge(int id, std::vector<GeoPt> pts)
    {
        NetFtgStr s;
        s.id = id;
        s.name = "T" + std::to_string(id);
        s.pts = std::move(pts);
        return s;
    }
    // Idle, with another aircraft's route over string 1 of the published network shown (a
    // connection forced).
    void othersShownIdle(std::vector<NetFtgStr> net)
    {
        g_forceConn = true;
        NetFtgData d;
        d.routes["BAW1"] = {1};
        setFtg(d);
        publishNetwork(std::move(net));
        ticks(3);
    }
    // A manifest record of the plug-in's cut of TEST (its file is gone, so the state reads 2).
    void plugInCutRecord()
    {
        std::ofstream(tree.pluginDir + "/ftg_manifest.json")
            << R"([{"icao": "TEST", "owner": "plugin", "file": ")" << tree.root << R"(/gone/apt.dat"}])";
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            ftgSessionTick();
    }
    static std::set<void*> handles()
    {
        std::set<void*> out;
        for (const xpsim::InstanceInfo& i : xpsim::instances())
            out.insert(i.handle);
        return out;
    }
    static std::size_t greens()
    {
        return xpsim::instancesOfFamily("ftg_green", "").size() + xpsim::instancesOfFamily("lead_amber", "").size();
    }
};

}  // namespace ftgtest
