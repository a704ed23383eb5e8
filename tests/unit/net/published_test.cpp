// The publishers' data with a scripted transport: the "ftg" object's reading rules, the published
// map's serve-or-not cases, and the FTG network fetch's rules.
#include "core/log.h"
#include "core/settings.h"
#include "core/vatsim.h"
#include "fake_transport.h"
#include "linked_plugin.h"
#include "net_state.h"
#include "net/published.h"
#include "net/publishers.h"
#include "net/service.h"
#include "net/slots.h"
#include "xpsim.h"

#include <gtest/gtest.h>

using nlohmann::json;
using testsupport::FakeCall;
using testsupport::FakeClock;
using testsupport::FakeReply;
using testsupport::FakeTransport;
using testsupport::okBody;

namespace {
// The worker hands processNearestDoc a document it owns; tests hand it a parsed text.
bool processDoc(NetWorkerState& st, json doc)
{
    // doc is this call's own copy, so a temporary from json::parse can be handed over and anything
    // processNearestDoc does to it stays here.
    return processNearestDoc(st, doc);
}


std::vector<std::string> logLinesWith(const std::string& part)
{
    // Queued lines are flushed first, so lines logged by the code under test are visible. Each
    // match is cut to start at the searched text, dropping any prefix.
    flushLogQueue();
    std::vector<std::string> out;
    for (const std::string& t : xpsim::logTexts())
        if (auto at = t.find(part); at != std::string::npos)
            out.push_back(t.substr(at));
    return out;
}

std::string lastWith(const std::string& part)
{
    const std::vector<std::string> l = logLinesWith(part);
    // The newest matching line, or an empty string when none matched.
    return l.empty() ? std::string() : l.back();
}

void setPublisher(const std::string& icao, const std::string& publisher)
{
    std::lock_guard<std::mutex> lk(g_sceneryMtx);
    // Both values are set under g_sceneryMtx.
    g_sceneryIcao = icao;  // detected already: detection is not run again
    g_scenerypublisher = publisher;
}

class Published : public ::testing::Test {
protected:
    FakeClock clock;
    NetWorkerState st;
    // The fake transport answers a call with the first entry, in key order, whose key prefixes the
    // call's path. Any other path gets a default FakeReply.
    std::map<std::string, std::string> answers;  // path prefix -> body

    void SetUp() override
    {
        testsupport::freshSimulator();
        FakeTransport::install();
        FakeTransport::reply = [this](const FakeCall& c) {
            for (const auto& a : answers)
                if (c.path.rfind(a.first, 0) == 0)
                    return okBody(a.second);
            return FakeReply{};
        };
        g_serverOn = true;
        g_serverHost = "127.0.0.1";
        g_serverPort = 8080;
        g_needPublishersFetch = false;
        // Debug level, so the tests can find lines below the default level.
        g_logLevel = LOG_DEBUG;
        clear();
    }
    void TearDown() override
    {
        // Puts back the real transport that FakeTransport::install replaced.
        g_netTransport = httpTransport();
        g_logLevel = LOG_INFO;
        setPublisher("", "");
        clear();
    }
    static void clear()
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_haveNetHolds = g_haveNetIhp = g_haveNetControllers = false;
        g_netIhp.clear();
        g_ftgSrvWant.clear();
        g_ftgSrvStrs.clear();
        g_ftgSrvNoPub.clear();
        g_ftgSrvDirty = false;
        g_callsign.clear();
    }
    static void want(const std::string& icao)
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_ftgSrvWant = icao;
    }
};

// A nearest document with hold B1, an ihp table and a status. kPubHolds holds a publisher's hold
// P1 instead, so the hold ids show which source was used.
const char* kDoc = R"({"icao":"EDDF","holds":[{"id":"B1","nodes":[{"lat":50.03,"lon":8.54},{"lat":50.03,"lon":8.55}]}],
                       "ihp":{"B1":true},"thl":[],"status":{"B1":true}})";
const char* kPubHolds = R"([{"id":"P1","nodes":[{"lat":50.03,"lon":8.54},{"lat":50.03,"lon":8.55}]}])";

TEST(FtgObject, ReadingTable)
{
    // Own callsign DLH1. Entries of a wrong type inside the maps are dropped one by one. Green
    // keys are read as their leading integer: "7abc" gives 7 and "x" gives 0. Too large a number
    // becomes 2147483647, and a non-bool value drops the entry. A route keeps only its integers,
    // clamped the same way; a route left empty is gone. Windows need two numbers and keep the
    // first two. reqBy is the own callsign's string.
    const json doc = json::parse(R"({"ftg":{
        "ownOnly":true, "requests":["DLH1","BAW2"], "active":["DLH1"], "rev":"r9",
        "greens":{"12":true,"x":true,"7abc":false,"99999999999":true,"5":"yes"},
        "reqBy":{"DLH1":"EDDF_GND","BAW2":4},
        "routes":{"DLH1":[3,-1,2.5,"4",4000000000,1],"BAW2":["a"],"AFR3":[9]},
        "windows":{"DLH1":[10,250.5,7],"BAW2":[1]},
        "ends":{"DLH1":300,"BAW2":"far"},
        "holdBars":{"DLH1":"B1","BAW2":false}}})");
    const NetFtgData d = readFtgObject(doc, "DLH1");
    EXPECT_EQ(d.requests, (std::vector<std::string>{"DLH1", "BAW2"}));
    EXPECT_EQ(d.active, (std::vector<std::string>{"DLH1"}));
    EXPECT_EQ(d.rev, "r9");
    EXPECT_EQ(d.greens, (std::map<int, bool>{{12, true}, {0, true}, {7, false}, {2147483647, true}}));
    EXPECT_EQ(d.reqBy, "EDDF_GND");
    EXPECT_EQ(d.routes, (std::map<std::string, std::vector<int>>{{"DLH1", {3, -1, 2147483647, 1}}, {"AFR3", {9}}}));
    EXPECT_EQ(d.route, (std::vector<int>{3, -1, 2147483647, 1}));
    EXPECT_EQ(d.windows, (std::map<std::string, std::pair<double, double>>{{"DLH1", {10, 250.5}}}));
    EXPECT_EQ(d.ends, (std::map<std::string, double>{{"DLH1", 300}}));
    EXPECT_EQ(d.holdBars, (std::map<std::string, std::string>{{"DLH1", "B1"}}));
    EXPECT_TRUE(readFtgObject(doc, "NOBODY").route.empty());

    // A wrong type inside requests or active, or a string in a window, throws runtime_error for
    // the whole object instead.
    for (const char* bad : {R"({"ftg":{"requests":["A",3]}})", R"({"ftg":{"active":[null]}})",
                            R"({"ftg":{"windows":{"A":["0",5]}}})"})
        EXPECT_THROW(readFtgObject(json::parse(bad), "A"), std::runtime_error) << bad;
    // A missing or non-object ftg, and top-level fields of the wrong type, give empty values
    // without throwing.
    for (const char* empty : {R"({})", R"({"ftg":[1]})", R"({"ftg":{"requests":"A","greens":[1],"rev":5}})"}) {
        const NetFtgData e = readFtgObject(json::parse(empty), "A");
        EXPECT_TRUE(e.requests.empty() && e.greens.empty() && e.rev.empty()) << empty;
    }
}

TEST(FtgObject, RoutesAndGreensBeyondTheirBoundsAreLeftOutWithOneLine)
{
    // a hostile "ftg" object: one route far too long, too many callsigns, too many greens
    json ftg = json::object();
    json routes = json::object();
    json longRoute = json::array();
    for (std::size_t i = 0; i < kFtgMaxRouteIds + 500; ++i)
        longRoute.push_back(int(i));
    routes["BAW1"] = longRoute;
    // These routes plus BAW1 and ZZZ9 leave 20 over kFtgMaxRoutes. The own route ZZZ9 is kept
    // beyond the bound, though it sorts last.
    for (std::size_t i = 0; i < kFtgMaxRoutes + 19; ++i)  // with BAW1, 20 over the bound
        routes["C" + std::to_string(1000 + i)] = json::array({int(i)});
    routes["ZZZ9"] = json::array({5, 6});  // the own callsign, last in name order
    json greens = json::object();
    for (std::size_t i = 0; i < kFtgMaxGreens + 7; ++i)
        greens[std::to_string(i)] = true;
    ftg["routes"] = routes;
    ftg["greens"] = greens;
    const json doc = {{"ftg", ftg}};
    const std::size_t before = logLinesWith("FTG: the service's data is beyond bounds").size();
    const NetFtgData d = readFtgObject(doc, "ZZZ9");
    // The long route keeps its first kFtgMaxRouteIds ids; route id i sits at index i, so the last
    // kept id is kFtgMaxRouteIds - 1.
    EXPECT_EQ(d.routes.at("BAW1").size(), kFtgMaxRouteIds);
    EXPECT_EQ(d.routes.at("BAW1").back(), int(kFtgMaxRouteIds) - 1) << "the route's start is kept";
    EXPECT_EQ(d.routes.size(), kFtgMaxRoutes + 1) << "the bound, and the own route on top";
    EXPECT_EQ(d.route, (std::vector<int>{5, 6}));
    EXPECT_EQ(d.greens.size(), kFtgMaxGreens);
    // The same overflow a second time logs no new line. The one line counts the greens, the routes
    // and the truncated route it left out.
    readFtgObject(doc, "ZZZ9");  // the next document brings the same
    const auto lines = logLinesWith("FTG: the service's data is beyond bounds");
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), "FTG: the service's data is beyond bounds - left out 7 greens entr(ies) over " +
                                std::to_string(kFtgMaxGreens) + ", 20 route(s) over " + std::to_string(kFtgMaxRoutes) +
                                ", and the ids past " + std::to_string(kFtgMaxRouteIds) + " of 1 route(s)");
    // A document within bounds logs no line either.
    readFtgObject(json::parse(R"({"ftg":{"routes":{"A":[1]}}})"), "A");  // back within bounds: no line
    EXPECT_EQ(logLinesWith("FTG: the service's data is beyond bounds").size(), before + 1);
}

TEST_F(Published, ATypeErrorInTheFtgObjectStoresNeitherControllersNorFtgValues)
{
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_netFtgRev = "old";
    }
    // A sound document stores its ftg rev, which then reads "new".
    processDoc(st, json::parse(R"({"icao":"EDDF","holds":[],"controllers":["EDDF_TWR"],"ftg":{"rev":"new"}})"));
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_EQ(g_netFtgRev, "new");
        g_haveNetControllers = false;
    }
    // A number in requests throws out of processDoc. Neither the controllers nor the new rev of
    // that document are stored, and the earlier "new" stays.
    EXPECT_THROW(processDoc(st, json::parse(R"({"icao":"EDDF","holds":[],"controllers":["X"],
                                                      "ftg":{"rev":"newer","requests":[1]}})")),
                 std::runtime_error);
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_FALSE(g_haveNetControllers);
    EXPECT_EQ(g_netFtgRev, "new");
}

TEST_F(Published, MapServedOnlyWhenMatchedWithHoldsAndSoundWithItsLine)
{
    setPublisher("EDDF", "Acme Scenery");
    struct Case {
        const char* what;
        std::string map;
        std::vector<std::string> holds;
        // True when the document's own ihp table is still stored after the case.
        bool ihpTable;  // the document's "ihp" is still there
        const char* line;
    };
    const std::string pub = " - serving its published map";
    const std::string none = " has no published map yet - using default";
    // The map is served only if it says matched, carries an array of holds and parses within the
    // allowed nesting. P1 then replaces B1, and the document's ihp is dropped unless the map
    // brings its own. A source line is logged only when the source changes, so six cases give
    // three lines.
    const std::vector<Case> cases = {
        {"served, without \"ihp\"", std::string(R"({"matched":true,"holds":)") + kPubHolds + "}", {"P1"}, false, "map"},
        {"matched without holds", R"({"matched":true})", {"B1"}, true, "none"},
        {"not matched", std::string(R"({"matched":false,"holds":)") + kPubHolds + "}", {"B1"}, true, "none"},
        {"holds of the wrong type", R"({"matched":true,"holds":{"id":"P1"}})", {"B1"}, true, "none"},
        {"an answer nested deeper than any document",
         std::string(R"({"matched":true,"holds":)") + kPubHolds + R"(,"x":)" + std::string(70, '[') +
             std::string(70, ']') + "}",
         {"B1"}, true, "none"},
        {"served again, with its own \"ihp\"", std::string(R"({"matched":true,"ihp":{"P1":true},"holds":)") + kPubHolds + "}",
         {"P1"}, true, "map"},
    };
    for (const Case& c : cases) {
        // The publisher name goes into the query percent-encoded, with the space as %20.
        answers = {{"/api/xplane/published?icao=EDDF&publisher=Acme%20Scenery", c.map}};
        st.docSig.clear();
        processDoc(st, json::parse(kDoc));
        EXPECT_EQ(testsupport::netHoldIds(), c.holds) << c.what;
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_EQ(!g_netIhp.empty(), c.ihpTable) << c.what;
    }
    EXPECT_EQ(logLinesWith("map source ["),
              (std::vector<std::string>{"map source [EDDF]: publisher \"Acme Scenery\"" + pub,
                                        "map source [EDDF]: publisher \"Acme Scenery\"" + none,
                                        "map source [EDDF]: publisher \"Acme Scenery\"" + pub}))
        << "one line per change of source";
    // With an empty publisher, the source line switches to the default.
    setPublisher("EDDF", "");
    processDoc(st, json::parse(kDoc));
    EXPECT_EQ(lastWith("map source ["), "map source [EDDF]: default (gateway)");
}

TEST_F(Published, NetworkEdgesNeedAnIdAndBothNodes)
{
    // Edges without an id, with a node of too few coordinates, or with an unknown node are
    // skipped. A shape point that is not a pair is skipped. Edge 0 keeps id 0 and has n1, two
    // shape points and n2, so 4 points. n2's extra "x" is ignored.
    const json ans = json::parse(R"({"available":true,"nodes":{"n1":[50.0,8.0],"n2":[50.001,8.0,"x"],"n3":[1]},
        "edges":[{"id":0,"name":"A","a":"n1","b":"n2","shape":[[50.0005,8.0001],[7],[50.0007,8.0002]]},
                 {"name":"B","a":"n1","b":"n2"},{"id":5,"a":"n1","b":"n3"},{"id":6,"a":"n9","b":"n2"},
                 {"id":2,"name":"C","a":"n2","b":"n1"}]})");
    std::size_t tooMany = 0;
    const std::vector<NetFtgStr> s = parseFtgNetwork(ans, &tooMany);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].id, 0);
    EXPECT_EQ(s[0].name, "A");
    ASSERT_EQ(s[0].pts.size(), 4u);
    EXPECT_DOUBLE_EQ(s[0].pts[1].lat, 50.0005);
    EXPECT_DOUBLE_EQ(s[0].pts[3].lat, 50.001);
    EXPECT_EQ(s[1].id, 2);
    EXPECT_EQ(tooMany, 0u);
    // A latitude or longitude out of range, a string coordinate, a non-object edge, an
    // out-of-range shape point and a string id each throw runtime_error instead.
    for (const char* bad : {R"({"nodes":{"n1":[95.0,8.0]},"edges":[]})", R"({"nodes":{"n1":[50.0,-180.5]}})",
                            R"({"nodes":{"n1":["50",8.0]}})", R"({"nodes":{},"edges":[5]})",
                            R"({"nodes":{"a":[1,1],"b":[2,2]},"edges":[{"id":1,"a":"a","b":"b","shape":[[1,200]]}]})",
                            R"({"nodes":{},"edges":[{"id":"7"}]})"})
        EXPECT_THROW(parseFtgNetwork(json::parse(bad), &tooMany), std::runtime_error) << bad;
}

TEST_F(Published, NetworkFetchRules)
{
    const std::string net = R"({"available":true,"pubRev":"4","geom":"publisher",
        "nodes":{"n1":[50.0,8.0],"n2":[50.001,8.0]},"edges":[{"id":0,"name":"A","a":"n1","b":"n2"}]})";
    answers = {{"/api/ftg/EDDF/net", net}, {"/api/ftg/EDDM/net", R"({"available":false})"},
               {"/api/ftg/EDDK/net", R"({"available":true,"nodes":{},"edges":[]})"},
               {"/api/ftg/EDDS/net", R"({"available":true,"nodes":{"n1":[99,8]}})"}};
    // Counts every call under /api/ftg/, whichever airport it was for.
    const auto fetches = [] { return FakeTransport::callsOf("/api/ftg/").size(); };

    want("EDDF");
    fetchFtgNetwork(st, clock.now);
    ASSERT_EQ(fetches(), 1u);
    // The request names the airport in the path and always adds platform=xplane.
    EXPECT_EQ(FakeTransport::calls.back().path, "/api/ftg/EDDF/net?platform=xplane");
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_EQ(g_ftgSrvIcao, "EDDF");
        EXPECT_EQ(g_ftgSrvStrs.size(), 1u);
        EXPECT_EQ(g_ftgSrvRev, "4");
        EXPECT_FALSE(g_ftgSrvBaseFrame) << "no publisher sent: never the base frame";
        EXPECT_EQ(g_ftgSrvWant, "");
    }
    // exchange(false) reads the dirty flag and resets it, so later checks start from false.
    EXPECT_TRUE(g_ftgSrvDirty.exchange(false));
    EXPECT_EQ(lastWith("FTG: fetched"), "FTG: fetched published network EDDF (1 edges, rev 4)");

    want("EDDF");
    // The same airport is fetched again only 20 s after the last try: 10 s later nothing is sent,
    // and 20 s later it is.
    fetchFtgNetwork(st, clock.now + 10);
    EXPECT_EQ(fetches(), 1u) << "the same airport at most every 20 s";
    fetchFtgNetwork(st, clock.now + 20);
    EXPECT_EQ(fetches(), 2u);

    // with a publisher: the base frame unless the service says the publisher's geometry
    setPublisher("EDDF", "Acme");
    for (const char* geom : {"publisher", "base"}) {
        json ans = json::parse(net);
        ans["geom"] = geom;
        answers["/api/ftg/EDDF/net"] = ans.dump();
        want("EDDF");
        // ftgLastTry is cleared so the 20 s rule does not block this repeat for EDDF.
        st.ftgLastTry.clear();
        fetchFtgNetwork(st, clock.now + 30);
        // With a publisher set, its name is added to the query. The base frame is used unless the
        // answer's geom says "publisher".
        EXPECT_EQ(FakeTransport::calls.back().path, "/api/ftg/EDDF/net?platform=xplane&publisher=Acme");
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_EQ(g_ftgSrvBaseFrame, std::string(geom) != "publisher") << geom;
    }

    want("EDDM");
    // available:false stores the airport and time in g_ftgSrvNoPub* and drops the want, so another
    // airport can be fetched at once.
    fetchFtgNetwork(st, clock.now + 31);
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_EQ(g_ftgSrvNoPub, "EDDM");
        EXPECT_EQ(g_ftgSrvNoPubAt, clock.now + 31);
        EXPECT_EQ(g_ftgSrvWant, "") << "another airport at once, and its want dropped";
    }
    // Reset so each of the next two cases shows whether it set the flag.
    g_ftgSrvDirty = false;
    // An empty network and a node out of range publish nothing. The want stays, so the airport is
    // asked for again after the 20 s rule.
    for (const char* icao : {"EDDK", "EDDS"}) {
        want(icao);
        fetchFtgNetwork(st, clock.now + 40);
        EXPECT_FALSE(g_ftgSrvDirty.load()) << icao;
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_EQ(g_ftgSrvWant, icao) << "asked again 20 s later";
    }
    EXPECT_EQ(lastWith("FTG: no published"), "FTG: no published taxi network for EDDM - FTG unavailable");
    EXPECT_EQ(lastWith("FTG: published network for EDDK"), "FTG: published network for EDDK is empty");
    EXPECT_EQ(lastWith("FTG: bad /net"), "FTG: bad /net payload for EDDS");
}

}  // namespace
