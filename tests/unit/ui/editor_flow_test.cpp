// The editor pairing end to end: the linked plug-in on xpsim, its network thread on the stand-in
// service, the panel's editor tools clicked through the simulator's mouse. The stand-in plays the
// browser's side (/_stub/pair/join); the page opener is captured, so no browser starts.
#include "stub_service.h"
#include "lights/markers.h"
#include "net/editor_link.h"
#include "net/http.h"
#include "scene/edit_camera.h"
#include "ui/editor_tools.h"
#include "ui_fixture.h"

#include <XPLMDefs.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using testsupport::PanelTest;
using testsupport::StubService;

namespace {
std::vector<std::string> s_opened;
void captureUrl(const std::string& url)
{
    s_opened.push_back(url);
}

std::string queryValue(const std::string& url, const std::string& name)
{
    std::size_t at = url.find(name + "=");
    if (at == std::string::npos)
        return "";
    at += name.size() + 1;
    return url.substr(at, url.find('&', at) - at);
}

class EditorFlow : public PanelTest {
protected:
    // Runs frames in real time (the network thread works meanwhile) until done() or the wait runs out.
    static ::testing::AssertionResult waitFor(const std::function<bool()>& done, const std::string& what)
    {
        return testsupport::waitUntil(done, what, testsupport::kWaitLimit, [] {
            xpsim::runFrame(0.05f);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        });
    }
    // The node arrows the holds carry (the aim line uses the same arrow objects).
    std::size_t markers()
    {
        std::size_t n = 0;
        for (const Hold& h : g_holds)
            n += h.markers.size();
        return n;
    }
};
}  // namespace

TEST_F(EditorFlow, PairsFollowsTheEditorUploadsAndEndsWithoutShowingACode)
{
    StubService stub(std::string(STOPLUME_SOURCE_DIR) + "/service/data/example.json", "1");
    if (!stub.running())
        GTEST_SKIP() << "the stand-in service did not start";
    namespace fs = std::filesystem;
    for (const auto& e : fs::directory_iterator(std::string(STOPLUME_BINARY_DIR) + "/resources"))
        if (e.is_regular_file())
            fs::copy_file(e.path(), tree.pluginDir + "/resources/" + e.path().filename().string(),
                          fs::copy_options::overwrite_existing);
    std::ofstream(tree.pluginDir + "/resources/settings.json")
        << R"({"dusk_pct": 20, "ftg_dusk_pct": 20, "server_enabled": true, "server_host": "127.0.0.1", "server_port": )"
        << stub.port << R"(, "log_level": 0})";
    s_opened.clear();
    net::setUrlOpener(captureUrl);
    tallPanel();
    xpsim::setDouble("sim/flightmodel/position/latitude", 50.0333);
    xpsim::setDouble("sim/flightmodel/position/longitude", 8.5706);
    xpsim::setFloat("sim/flightmodel/position/y_agl", 5.0f);
    xpsim::shiftOrigin(50.0333, 8.5706);  // the simulator keeps its local origin near the aircraft
    startPlugin();
    recordItems();
    ASSERT_TRUE(waitFor([] { return g_objReady && g_curIcao == "EDDF" && !g_holds.empty(); }, "EDDF's bars laid out"));

    // contribution: the page opens with both codes; the node arrows show in BAR mode
    ASSERT_TRUE(clickItem("BAR + LEAD-ON + REL"));
    ASSERT_EQ(s_opened.size(), 1u);
    const std::string code = queryValue(s_opened[0], "pair"), cursor = queryValue(s_opened[0], "cursor");
    ASSERT_EQ(code.size(), 32u);
    ASSERT_EQ(cursor.size(), 6u);
    EXPECT_TRUE(waitFor([&] { return markers() > 0; }, "the node arrows"));
    EXPECT_FALSE(g_ftgEdWanted.load()) << "waiting for the editor tab";

    // the editor joins: the cursor is wanted and the draft is followed
    stub.post("pair/join", {{"code", code}, {"icao", "EDDF"}, {"cursor", cursor}});
    EXPECT_TRUE(waitFor([] { return g_ftgEdWanted.load(); }, "the cursor to be wanted"));
    if (xpsim::glAvailable()) {
        const std::string out = std::string(STOPLUME_TEST_OUT) + "/panel";
        std::filesystem::create_directories(out);
        xpsim::runFrame();
        EXPECT_TRUE(xpsim::writeScreenshots(out, {{"Stoplume", "panel-contribution"}}));
    }
    const nlohmann::json d9 = {{"id", "D9"}, {"type", "bar+ihp"},
                               {"nodes", {{{"lat", 50.0340}, {"lon", 8.5700}}, {{"lat", 50.0340}, {"lon", 8.5706}}}}};
    stub.post("draft", {{"code", code}, {"holds", {d9}}});
    auto has = [](const char* id) {
        return std::any_of(g_holds.begin(), g_holds.end(), [&](const Hold& h) { return h.id == id; });
    };
    EXPECT_TRUE(waitFor([&] { return has("D9") && !has("B1"); }, "the draft's bar D9 in place of B1")) << "the draft's bars replace the airport's";
    EXPECT_TRUE(waitFor([&] { return markers() == 4; }, "four node arrows"))
        << "the arrows follow the new bars: D9 and its amber row, two nodes each";

    // the authoring mode goes to the editor; lead-on mode has no node arrows
    ASSERT_TRUE(clickItem("LEAD"));
    const std::string modePath = "/api/plugin/draft/" + code + "/plugin-mode";
    EXPECT_TRUE(waitFor([&] { return !stub.requests(modePath).empty(); }, "the post of the authoring mode"));
    EXPECT_EQ(stub.requests(modePath).at(0)["body"], R"({"mode":"lead"})");
    EXPECT_TRUE(waitFor([&] { return markers() == 0; }, "no node arrows"));
    ASSERT_TRUE(clickItem("BAR"));
    EXPECT_TRUE(waitFor([&] { return markers() > 0; }, "the node arrows"));

    // a node moved by the keys, then the amber row slid: each edit goes to the editor's draft with
    // the whole state of the bar and its IHP row
    g_selBarId = "D9";
    g_selNodeIdx = 0;
    EXPECT_FALSE(xpsim::key(0, xplm_DownFlag, XPLM_VK_UP)) << "the node key was taken";
    xpsim::key(0, xplm_UpFlag, XPLM_VK_UP);
    EXPECT_FALSE(xpsim::key(0, xplm_DownFlag | xplm_ControlFlag | xplm_OptionAltFlag, XPLM_VK_RIGHT));
    xpsim::key(0, xplm_UpFlag, XPLM_VK_RIGHT);
    const std::string holdsPath = "/api/plugin/draft/" + code + "/plugin-holds";
    EXPECT_TRUE(waitFor([&] { return stub.requests(holdsPath).size() >= 2; }, "two posts of the draft's holds"));
    const double movedLat = 50.034 + 0.5 / 111320.0;  // half a metre along the bar's facing, north
    auto holdsBody = [&](bool withCentre) {
        nlohmann::json bar = {{"face", 0.0}, {"name", "D9"}, {"runways", nlohmann::json::array()},
                              {"nodes", {{{"lat", movedLat}, {"lon", 8.57}}, {{"lat", 50.034}, {"lon", 8.5706}}}}};
        nlohmann::json row = bar;
        bar["id"] = "D9";
        row["id"] = row["name"] = "IHP-D9";
        if (withCentre)
            bar["ihpCentre"] = row["ihpCentre"] = 0.5058;  // 0.25 m to the east of the middle of 42.9 m
        return nlohmann::json{{"holds", {bar, row}}}.dump();
    };
    const std::vector<nlohmann::json> sent = stub.requests(holdsPath);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["body"], holdsBody(false));
    EXPECT_EQ(sent[1]["body"], holdsBody(true));

    // a "goto" reaches the simulator once: the edit camera flies there, and once stopped it stays
    // stopped (the aircraft creeps on, so that no cursor post repeats the one the goto answered,
    // which the stand-in would take for a retry)
    double lat = 50.0333;
    auto creep = [&] {
        lat += 1e-7;
        xpsim::setDouble("sim/flightmodel/position/latitude", lat);
    };
    stub.post("goto", {{"code", cursor}, {"lat", 50.034}, {"lon", 8.571}});
    EXPECT_TRUE(waitFor([&] { creep(); return g_edCamOn.load(); }, "the edit camera"));
    EXPECT_NEAR(g_edCamLat.load(), 50.034, 1e-6);  // by way of the local frame: within 0.1 m
    EXPECT_NEAR(g_edCamLon.load(), 8.571, 1e-6);
    EXPECT_TRUE(edCamStop());
    // a few more cycles of the link, each of which would have brought the goto again
    const std::size_t cursorPosts = stub.requests("/api/ftg/cursor").size();
    EXPECT_TRUE(waitFor([&] { creep(); return stub.requests("/api/ftg/cursor").size() >= cursorPosts + 4; },
                        "four more cursor posts"));
    EXPECT_FALSE(g_edCamOn.load()) << "the goto came again";

    // the editor ends the pairing: contribution ends and the arrows go (hide_fixtures is 0)
    stub.post("pair/end", {{"code", code}});
    EXPECT_TRUE(waitFor([] { return !g_contribMode.load(); }, "the end of contribution mode"));
    EXPECT_TRUE(waitFor([&] { return has("B1"); }, "the airport's bar B1")) << "the airport's document is followed again";
    EXPECT_TRUE(waitFor([&] { return markers() == 0; }, "no node arrows"));

    // the taxi-network editor: its draft is mirrored in greens until the pairing ends
    ASSERT_TRUE(clickItem("Taxi network"));
    ASSERT_EQ(s_opened.size(), 2u);
    EXPECT_NE(s_opened[1].find("/console/network.html?icao=EDDF&cursor="), std::string::npos);
    const std::string cursor2 = queryValue(s_opened[1], "cursor");
    stub.post("netdraft", {{"icao", "EDDF"},
                           {"nodes", {{"a", {50.0335, 8.5700}}, {"b", {50.0335, 8.5720}}}},
                           {"edges", {{{"a", "a"}, {"b", "b"}}}}});
    EXPECT_TRUE(waitFor([] { return !xpsim::instancesOfFamily("ftg_green", "").empty(); }, "the draft's greens"));
    toggleFtgEditor();  // its "End editor pairing" button is drawn by the Follow the Greens section
    EXPECT_TRUE(waitFor([] { return xpsim::instancesOfFamily("ftg_green", "").empty(); }, "the greens to go"));

    stopClean();
    net::setUrlOpener(nullptr);
    bool openedLine = false;
    for (const std::string& l : xpsim::logTexts()) {
        openedLine = openedLine || l.find("contribution mode: opened http://127.0.0.1") != std::string::npos;
        for (const std::string& secret : {code, cursor, cursor2})
            EXPECT_EQ(l.find(secret), std::string::npos) << "a code in the log: " << l;
    }
    EXPECT_TRUE(openedLine) << "the DEBUG line of the opened page";
}
