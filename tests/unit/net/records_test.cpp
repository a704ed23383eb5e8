// The service's records and tables from JSON fixtures, and the slot hand-over.
#include "net/records.h"
#include "net/slots.h"
#include "net/worker.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <thread>

using nlohmann::json;

namespace {
// A hold object with the given extra members and n nodes.
std::string hold(const std::string& extra, int nodes = 2)
{
    // Node i gets latitude 50.0 and the longitude text "8." followed by i, so node 1 is 8.1 and
    // node 12 is 8.12. Extra members are appended after the nodes only when given.
    std::string s = R"({"id":"B1","nodes":[)";
    for (int i = 0; i < nodes; ++i)
        s += std::string(i ? "," : "") + R"({"lat":50.0,"lon":8.)" + std::to_string(i) + "}";
    return s + "]" + (extra.empty() ? "" : "," + extra) + "}";
}
// Wraps the holds in a document. Extra top-level members follow the holds array, so callers can
// add "thl", "rel" or lead lists.
std::string doc(const std::string& holds, const std::string& extra = "")
{
    return R"({"holds":[)" + holds + "]" + (extra.empty() ? "" : "," + extra) + "}";
}

// The fixture is parsed once, then handed to the check, which may also parse its own documents.
struct Case {
    const char* name;
    std::string fixture;
    std::function<void(const json&)> check;
};

// Any std::exception counts, so the tests do not depend on which JSON error type the readers
// raise.
void expectThrows(const std::function<void()>& f)
{
    EXPECT_THROW(f(), std::exception);
}
}  // namespace

TEST(NetReaders, FixtureTable)
{
    const std::vector<Case> cases = {
        {"no holds key fails the geometry reader", R"({"thl":[],"rel":[]})",
         [](const json& d) { expectThrows([&] { parseGeometry(d); }); }},
        {"nodes as arrays fail the reader", R"({"holds":[{"id":"B1","nodes":[[50,8],[50,8.1]]}]})",
         [](const json& d) { expectThrows([&] { parseGeometry(d); }); }},
        {"a hold that is not an object fails the reader", R"({"holds":["B1"]})",
         [](const json& d) { expectThrows([&] { parseGeometry(d); }); }},
        {"empty id and single node are skipped", doc(hold("") + "," + R"({"id":"","nodes":[{"lat":1,"lon":1},{"lat":2,"lon":2}]})" +
                                                     "," + R"({"id":"B2","nodes":[{"lat":1,"lon":1}]})"),
         [](const json& d) {
             // Two holds are skipped without an error: the one with an empty id and B2 with a
             // single node. Only B1 is kept, and its second node has longitude 8.1.
             auto g = parseGeometry(d);
             ASSERT_EQ(g.holds.size(), 1u);
             EXPECT_EQ(g.holds[0].id, "B1");
             EXPECT_EQ(g.holds[0].nodes[1].lon, 8.1);
         }},
        {"faces kept only with nodes-1 numbers", doc(hold(R"("faces":[10,20])", 3) + "," + hold(R"("faces":[10])", 3) + "," +
                                                     hold(R"("faces":[10,"x"])", 3)),
         [](const json& d) {
             // Each hold has three nodes, so faces must be exactly two numbers. A list of the
             // wrong length or with a non-number is dropped, but the hold itself is kept.
             auto g = parseGeometry(d);
             ASSERT_EQ(g.holds.size(), 3u);
             EXPECT_EQ(g.holds[0].faces, (std::vector<double>{10, 20}));
             EXPECT_TRUE(g.holds[1].faces.empty());
             EXPECT_TRUE(g.holds[2].faces.empty());
         }},
        {"ihpCentre rounding and range, ihp 3 versus 3.0 and 1, plain bar ignores both",
         doc(hold(R"("type":"bar+ihp","ihpCentre":0.33333,"ihp":3)") + "," + hold(R"("type":"ihp","ihpCentre":1.5,"ihp":3.0)") +
             "," + hold(R"("type":"bar","ihpCentre":0.5,"ihp":3)") + "," + hold(R"("type":"bar+ihp","ihp":1)")),
         [](const json& d) {
             // "bar+ihp" gives mode 1, "ihp" mode 2 and "bar" mode 0. The centre is rounded to
             // four decimals (0.33333 becomes 0.3333). It becomes -1 when out of range (1.5), and
             // also on a plain bar. The default is on only for the whole number 3, not for 3.0 or
             // 1.
             auto g = parseGeometry(d);
             ASSERT_EQ(g.holds.size(), 4u);
             EXPECT_EQ(g.holds[0].ihpMode, 1);
             EXPECT_DOUBLE_EQ(g.holds[0].ihpCentre, 0.3333);
             EXPECT_TRUE(g.holds[0].ihpDefaultOn);
             EXPECT_EQ(g.holds[1].ihpMode, 2);
             EXPECT_EQ(g.holds[1].ihpCentre, -1.0);
             EXPECT_FALSE(g.holds[1].ihpDefaultOn);
             EXPECT_EQ(g.holds[2].ihpMode, 0);
             EXPECT_EQ(g.holds[2].ihpCentre, -1.0);
             EXPECT_FALSE(g.holds[2].ihpDefaultOn);
             EXPECT_EQ(g.holds[3].ihpMode, 1);
             EXPECT_FALSE(g.holds[3].ihpDefaultOn) << "only 3 is on";
         }},
        {"runways array joined, a string ignored, a number element fails",
         doc(hold(R"("runways":["07L","25R"],"name":"A1")") + "," + hold(R"("runways":"07L")")),
         [](const json& d) {
             // A runways array is joined with commas and a plain string gives an empty text. A
             // number among the elements fails the whole read.
             auto g = parseGeometry(d);
             EXPECT_EQ(g.holds[0].runways, "07L,25R");
             EXPECT_EQ(g.holds[0].name, "A1");
             EXPECT_EQ(g.holds[1].runways, "");
             expectThrows([] { parseGeometry(json::parse(doc(hold(R"("runways":[7])")))); });
         }},
        {"whole numbers clamp instead of overflowing",
         doc(hold(R"("lightCount":1e20)") + "," + hold(R"("lightCount":-1e20)") + "," +
             hold(R"("lightCount":18446744073709551615)") + "," + hold(R"("lightCount":7.9)")),
         [](const json& d) {
             // Values beyond int are clamped to INT_MAX or INT_MIN; this includes
             // 18446744073709551615, the largest unsigned 64-bit value. A fraction is cut toward
             // zero, so 7.9 gives 7.
             auto g = parseGeometry(d);
             EXPECT_EQ(g.holds[0].lightCount, INT_MAX);
             EXPECT_EQ(g.holds[1].lightCount, INT_MIN);
             EXPECT_EQ(g.holds[2].lightCount, INT_MAX);
             EXPECT_EQ(g.holds[3].lightCount, 7);
         }},
        {"a bool is not a whole number nor a text", doc(hold(R"("lightCount":true)")),
         [](const json& d) {
             // true is refused where a whole number is read, and 1 is refused where a text is
             // read; both fail the whole document.
             expectThrows([&] { parseGeometry(d); });
             expectThrows([] { parseGeometry(json::parse(doc(hold(R"("name":1)")))); });
         }},
        {"THL needs a threshold; REL needs two lights; only side right is right; light forms",
         doc("", R"("thl":[{"id":"T1","runway":"25C","thr":{"lat":50.04,"lon":8.58},"hdg":249},{"id":"T2","hdg":1}],
                  "rel":[{"id":"R1","lights":[[50,8]]},
                         {"id":"R2","rwy":"25C","side":"right","face":160,
                          "lights":[[50.1,8.1,99],{"lat":50.2,"lon":8.2,"hdg":160},[1],"x",{"lat":50.3,"lon":8.3}]},
                         {"id":"R3","lights":[[50,8],[50,8.1]]},
                         {"id":"R4","side":"Right","lights":[[50,8],[50,8.1]]}])"),
         [](const json& d) {
             // T2 has no threshold and R1 only one light, so both are dropped. That leaves R2, R3
             // and R4, with R2 first. Only the exact text "right" sets the side, so "Right" does
             // not. Of R2's five lights, [1] and "x" are dropped. The array form ignores a third
             // number and has no heading. The object form always has a heading, which is 0 when
             // absent.
             auto g = parseGeometry(d);
             ASSERT_EQ(g.thl.size(), 1u);
             EXPECT_EQ(g.thl[0].thrLon, 8.58);
             EXPECT_EQ(g.thl[0].hdg, 249);
             ASSERT_EQ(g.rel.size(), 3u);
             EXPECT_FALSE(g.rel[1].right) << "no side";
             EXPECT_FALSE(g.rel[2].right) << "another text";
             const NetRel& r = g.rel[0];
             EXPECT_TRUE(r.right);
             EXPECT_EQ(r.face, 160);
             ASSERT_EQ(r.lights.size(), 3u);
             EXPECT_FALSE(r.lights[0].hasHdg);
             EXPECT_EQ(r.lights[0].lat, 50.1);
             EXPECT_TRUE(r.lights[1].hasHdg);
             EXPECT_EQ(r.lights[1].hdg, 160);
             EXPECT_TRUE(r.lights[2].hasHdg);
             EXPECT_EQ(r.lights[2].hdg, 0);
         }},
        {"lead lines: leadOn before leadOut, defaults, face tolerated",
         doc("", R"("leadOut":[{"id":"O1","bar":"B1","lights":[[1,1],[2,2]]}],
                  "leadOn":[{"id":"L1","bar":"B1","lt":"ga","uni":true,"face":"x","lights":[[1,1],[2,2]]},
                            {"id":"L2","lights":[[1,1]]}])"),
         [](const json& d) {
             // leadOn rows come before leadOut rows, and L2 is dropped for having one light.
             // "lt":"ga" sets ga, and a non-number face reads as 0 instead of failing. A row that
             // is an array fails the read.
             auto g = parseGeometry(d);
             ASSERT_EQ(g.lead.size(), 2u);
             EXPECT_EQ(g.lead[0].id, "L1");
             EXPECT_TRUE(g.lead[0].ga);
             EXPECT_TRUE(g.lead[0].uni);
             EXPECT_FALSE(g.lead[0].outbound);
             EXPECT_EQ(g.lead[0].face, 0);
             EXPECT_EQ(g.lead[1].id, "O1");
             EXPECT_TRUE(g.lead[1].outbound);
             EXPECT_FALSE(g.lead[1].ga);
             expectThrows([] { parseGeometry(json::parse(doc("", R"("leadOn":[[1,2]])"))); });
         }},
        {"status: 1 fails, true lights", R"({"status":{"B1":true,"B2":false}})",
         [](const json& d) {
             // Status values must be booleans; a number fails the read.
             auto t = parseStatus(d["status"]);
             EXPECT_TRUE(t.at("B1"));
             EXPECT_FALSE(t.at("B2"));
             expectThrows([] { parseStatus(json::parse(R"({"B1":1})")); });
         }},
        {"ihp and inop skip other types", R"({"ihp":{"B1":true,"B2":1},"inop":["B3",4]})",
         [](const json& d) {
             // Unlike status, ihp values that are not booleans and inop entries that are not texts
             // are skipped without an error. Missing members give empty tables.
             auto t = parseIhp(d);
             EXPECT_EQ(t.ihp.size(), 1u);
             EXPECT_TRUE(t.ihp.at("B1"));
             EXPECT_EQ(t.inop, (std::set<std::string>{"B3"}));
             EXPECT_TRUE(parseIhp(json::parse("{}")).ihp.empty());
         }},
        {"thlLen members must be numbers", R"({"thlLen":{"T1":12.9,"T2":5}})",
         [](const json& d) {
             // Lengths are cut to whole numbers, so 12.9 gives 12. A boolean fails the read.
             auto t = parseThlLen(d);
             EXPECT_EQ(t.at("T1"), 12);
             EXPECT_EQ(t.at("T2"), 5);
             expectThrows([] { parseThlLen(json::parse(R"({"thlLen":{"T1":true}})")); });
         }},
        {"lead plan static, switched and gate-off list",
         R"({"leadPlan":[{"id":"L1","mode":"st","staticN":3,"maxN":7.9},{"id":"L2"},{"id":""}],
             "leadPlanOff":[{"id":"L9","mode":"st"}]})",
         [](const json& d) {
             // With the gate on, leadPlan is read. L1 static takes staticN 3, and its maxN 7.9 is
             // cut to 7. L2 has no mode and gives -1, with no max, and the empty id is dropped.
             // With the gate off, leadPlanOff is read: L9, static with no staticN, gives 0. When
             // leadPlanOff is absent, leadPlan is read in its place.
             auto on = parseLeadPlan(d, true);
             EXPECT_EQ(on.plan.at("L1"), 3);
             EXPECT_EQ(on.max.at("L1"), 7);
             EXPECT_EQ(on.plan.at("L2"), -1);
             EXPECT_EQ(on.max.count("L2"), 0u);
             EXPECT_EQ(on.plan.size(), 2u);
             auto off = parseLeadPlan(d, false);
             EXPECT_EQ(off.plan.size(), 1u);
             EXPECT_EQ(off.plan.at("L9"), 0);
             auto offMissing = parseLeadPlan(json::parse(R"({"leadPlan":[{"id":"L1"}]})"), false);
             EXPECT_EQ(offMissing.plan.at("L1"), -1);
         }},
        {"id filter keeps other ids in order", R"({"rel":[{"id":"A"},{"id":"B"},{"x":1},{"id":"C"}]})",
         [](const json& d) {
             // Removes elements whose id is in the set and keeps the rest in order, including an
             // element with no id. An object instead of an array gives an empty result. A
             // non-object element fails.
             json f = filterIds(d["rel"], {"B"});
             ASSERT_EQ(f.size(), 3u);
             EXPECT_EQ(f[0]["id"], "A");
             EXPECT_FALSE(f[1].contains("id"));
             EXPECT_EQ(f[2]["id"], "C");
             EXPECT_TRUE(filterIds(json::object(), {}).empty());
             expectThrows([] { filterIds(json::parse("[1]"), {}); });
         }},
    };
    // Each fixture is parsed and checked under its own name, so a failure names its case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(json::parse(c.fixture));
    }
}

// Depth is checked before parsing, so 100,000 brackets are refused without being parsed. Exactly
// 64 levels are accepted, and the same array inside an object (65 levels) is refused.
TEST(NetReaders, AnswersNestedDeeperOrDenserThanAnyDocumentAreRefusedUnparsed)
{
    std::string why;
    EXPECT_TRUE(parseAnswer(std::string(100000, '[') + std::string(100000, ']'), &why).is_discarded());
    EXPECT_EQ(why, "malformed answer (nested deeper than 64 levels)");
    const std::string deepest = std::string(64, '[') + std::string(64, ']');
    EXPECT_FALSE(parseAnswer(deepest).is_discarded());
    EXPECT_TRUE(parseAnswer("{\"a\":" + deepest + "}").is_discarded());
    // brackets inside strings, escaped quotes included, are text
    EXPECT_EQ(parseAnswer(R"({"s":"\")" + std::string(200, '{') + R"("})")["s"].get<std::string>().size(), 201u);
    // One more zero than kMaxJsonValues goes past the value bound. Removing the last ",0" below
    // brings the text back within it.
    std::string dense = "[0";
    for (std::size_t i = 0; i < kMaxJsonValues; ++i)
        dense += ",0";
    EXPECT_TRUE(parseAnswer(dense + "]", &why).is_discarded());
    EXPECT_EQ(why, "malformed answer (more than 1000000 values)");
    dense.resize(dense.size() - 2);
    EXPECT_FALSE(parseAnswer(dense + "]").is_discarded());
    // Text cut off mid-document is reported as not JSON.
    EXPECT_TRUE(parseAnswer("{\"holds\":", &why).is_discarded());
    EXPECT_EQ(why, "malformed answer (not JSON)");
}

// The network thread's stop ends the parse of an answer and the dumps of a signature; with the
// flag down both are what the plain parse and dumps give.
TEST(NetReaders, TheStopFlagEndsTheParseAndTheSignature)
{
    // The fixture mixes escapes, -0.0, 1e300, nested values and a string where an array might
    // stand. The result must equal what the plain parse gives.
    const std::string text = doc(hold(R"("name":"caf\u00e9 \"x\"","faces":[1.5,-0.0,1e300])") + "," + hold("", 3),
                                 R"("thl":[],"rel":{"a":[null,true,{}]},"leadOut":"t")");
    const json plain = json::parse(text);
    std::string why, sig;
    EXPECT_EQ(parseAnswer(text, &why), plain);
    ASSERT_TRUE(compactDumpsOf(plain, {"holds", "thl", "rel", "leadOn", "leadOut"}, &sig));
    // The dumps of the listed members are joined by \x1f. leadOn is absent and gives an empty
    // piece, hence the two adjacent separators.
    EXPECT_EQ(sig, compactDump(plain["holds"]) + "\x1f" + compactDump(plain["thl"]) + "\x1f" + compactDump(plain["rel"]) +
                       "\x1f\x1f" + compactDump(plain["leadOut"]));
    // With the stop flag up, parsing is abandoned with the reason "stopped", and dumping a member
    // that has elements returns false.
    g_netStop = true;
    EXPECT_TRUE(parseAnswer(text, &why).is_discarded());
    EXPECT_EQ(why, "stopped");
    EXPECT_FALSE(compactDumpsOf(plain, {"holds"}, &sig));
    // a value without elements has nothing to stop between
    EXPECT_TRUE(compactDumpsOf(json{{"holds", 1}}, {"holds"}, &sig));
    // Lowered again, or every later parse in the process would stop.
    g_netStop = false;
}

TEST(NetReaders, DocumentBoundsLeaveRowsOutAndSayWhat)
{
    std::string holds;
    // Hold 0 has 65 nodes and is refused; hold 1 has 64 and is kept. Of the 2,002 remaining holds,
    // 2,000 are kept and 2 are left out.
    for (int i = 0; i < 2003; ++i)
        holds += (i ? "," : "") + hold("", i == 0 ? 65 : i == 1 ? 64 : 2);
    // 90 lights in one REL row, of which the first 80 are kept.
    std::string lights = "[50,8]";
    for (int i = 1; i < 90; ++i)
        lights += ",[50,8]";
    json d = json::parse(doc(holds, R"("rel":[{"id":"R1","lights":[)" + lights + "]}]"));
    NetGeometry g = parseGeometry(d);
    ASSERT_EQ(g.holds.size(), 2000u) << "the hold of 65 nodes is left out, 2000 of the rest kept";
    EXPECT_EQ(g.holds[0].nodes.size(), 64u);
    ASSERT_EQ(g.rel.size(), 1u);
    EXPECT_EQ(g.rel[0].lights.size(), 80u);
    EXPECT_EQ(g.leftOut, "2 holds over 2000, 1 hold with more than 64 nodes, 1 row's lights beyond the first 80");
    // Nothing left out gives an empty text.
    EXPECT_TRUE(parseGeometry(json::parse(doc(hold("")))).leftOut.empty());
}

TEST(NetReaders, RecordsWithPointsOffTheEarthAreRefused)
{
    // A hold whose second node is placed at the given latitude and longitude text.
    auto node = [](const std::string& lat, const std::string& lon) {
        return R"({"id":"H","nodes":[{"lat":50,"lon":8},{"lat":)" + lat + R"(,"lon":)" + lon + "}]}";
    };
    struct Case {
        const char* name;
        std::string fixture;
        bool kept;
    };
    // Latitude must lie strictly between -90 and 90 for holds, THL thresholds and REL lights. Lead
    // lights accept 90 itself but not 90.5. Longitude -180 is accepted and 180.5 refused. A huge
    // face value is not a position and is kept.
    const std::vector<Case> cases = {
        {"hold near the pole", doc(node("89.99", "-180")), true},
        {"hold at 1e308", doc(node("1e308", "8")), false},
        {"hold at -1e308 east", doc(node("50", "-1e308")), false},
        {"hold at the pole", doc(node("90", "8")), false},
        {"hold east of 180", doc(node("50", "180.5")), false},
        {"hold facing 1e308 degrees is only odd", doc(hold(R"("face":1e308)")), true},
        {"THL threshold at the pole", doc("", R"("thl":[{"id":"T","thr":{"lat":-90,"lon":8}}])"), false},
        {"THL threshold south of the pole", doc("", R"("thl":[{"id":"T","thr":{"lat":-90.5,"lon":8}}])"), false},
        {"REL light at the pole", doc("", R"("rel":[{"id":"R","lights":[[50,8],[90,8]]}])"), false},
        {"REL light at 1e308", doc("", R"("rel":[{"id":"R","lights":[[50,8],{"lat":1e308,"lon":8,"hdg":0}]}])"), false},
        {"lead light at the pole", doc("", R"("leadOn":[{"id":"L","lights":[[50,8],[90,8]]}])"), true},
        {"lead light beyond the pole", doc("", R"("leadOut":[{"id":"L","lights":[[50,8],[90.5,8]]}])"), false},
    };
    // Each fixture should give exactly one row, kept or refused, never both.
    for (const Case& c : cases) {
        NetGeometry g = parseGeometry(json::parse(c.fixture));
        const std::size_t rows = g.holds.size() + g.thl.size() + g.rel.size() + g.lead.size();
        EXPECT_EQ(rows, c.kept ? 1u : 0u) << c.name;
        EXPECT_EQ(g.refused.size(), c.kept ? 0u : 1u) << c.name;
    }
    // A refused row does not take the good hold with it. Refusals are listed as kind and quoted
    // id, holds before THL.
    NetGeometry g = parseGeometry(json::parse(doc(node("1e308", "8") + "," + hold(""), R"("thl":[{"id":"T","thr":{"lat":90,"lon":0}}])")));
    EXPECT_EQ(g.holds.size(), 1u);
    EXPECT_EQ(g.refused, (std::vector<std::string>{"hold \"H\"", "THL \"T\""}));
}

TEST(NetSlots, ADocumentWithoutHoldsKeepsThePreviousGeometry)
{
    // Fills the shared geometry with one hold and one THL. The flags are then cleared so any new
    // hand-over would show.
    readGeometry(json::parse(doc(hold(""), R"("thl":[{"id":"T1","thr":{"lat":1,"lon":1}}])")));
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_haveNetHolds = g_haveNetThl = g_haveNetRel = g_haveNetLead = false;
    }
    // A document without holds throws before handing anything over. The flags stay down and the
    // previous vectors remain.
    EXPECT_THROW(readGeometry(json::parse(R"({"thl":[]})")), std::exception);
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_FALSE(g_haveNetHolds || g_haveNetThl || g_haveNetRel || g_haveNetLead);
    EXPECT_EQ(g_netHolds.size(), 1u);
    EXPECT_EQ(g_netThl.size(), 1u);
}

TEST(NetSlots, OnlyTheLaterOfTwoWritesArrivesAtTheTakeOver)
{
    g_netDirty = false;
    // Both writes finish before any take-over, so the second replaces the first instead of being
    // added to it.
    std::thread writer([] {
        readStatus(json::parse(R"({"B1":true})"));
        readStatus(json::parse(R"({"B1":false,"B2":true})"));
    });
    writer.join();
    std::map<std::string, bool> taken;
    bool had = false;
    // Takes the status the way the consumer would, under g_netMtx. The map is cleared after the
    // move so the slot is left empty.
    std::thread reader([&] {
        std::lock_guard<std::mutex> lk(g_netMtx);
        if (g_haveNetStatus) {
            taken = std::move(g_netStatus);
            g_netStatus.clear();
            g_haveNetStatus = false;
            had = true;
        }
    });
    reader.join();
    EXPECT_TRUE(had);
    // Each write also raises the dirty flag; the exchange clears it for other tests.
    EXPECT_TRUE(g_netDirty.exchange(false));
    EXPECT_EQ(taken, (std::map<std::string, bool>{{"B1", false}, {"B2", true}}));
}

TEST(NetSlots, GeometryAndAirportArriveInOneSection)
{
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        // All flags are lowered first, so each one seen afterwards was set by this call.
        g_haveNetHolds = g_haveNetThl = g_haveNetRel = g_haveNetLead = g_haveNetIcao = false;
    }
    NetGeometry g;
    g.holds.resize(1);
    std::string icao = "EDDF";
    // The geometry and airport are handed over in one locked section, so no reader can see one
    // without the other.
    publishGeometry(std::move(g), &icao);
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_TRUE(g_haveNetHolds && g_haveNetIcao);
    // every geometry slot is handed over, an empty one too
    EXPECT_TRUE(g_haveNetThl);
    EXPECT_TRUE(g_haveNetRel);
    EXPECT_TRUE(g_haveNetLead);
    EXPECT_EQ(g_netNewIcao, "EDDF");
}
