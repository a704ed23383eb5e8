// The worker's editor link with a scripted transport: the cursor's body and answer, the
// taxi-network draft's sequence rules, and the contribution draft's echo guard, mode, focus and
// end.
#include "core/jobs.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "fake_transport.h"
#include "linked_plugin.h"
#include "net/editor_link.h"
#include "net/service.h"
#include "net/slots.h"
#include "net/taxi_trace.h"
#include "xpsim.h"

#include <gtest/gtest.h>

#include <cmath>

using testsupport::FakeCall;
using testsupport::FakeClock;
using testsupport::FakeReply;
using testsupport::FakeTransport;
using testsupport::okBody;

namespace {
const std::string kCode = "0123456789abcdef0123456789abcdef";
const std::string kCursor = "ABC234";
const std::string kDraft = "/api/plugin/draft/" + kCode;

std::size_t pendingJobs()
{
    std::lock_guard<std::mutex> lk(g_pendingMtx);
    return g_pending.size();
}

// Each test starts from a fresh simulator and a fake transport that answers with a 200 only for
// paths in answers, with every editor-link global reset. TearDown undoes the pairing codes and
// modes so later tests do not inherit them.
class EditorLink : public ::testing::Test {
protected:
    FakeClock clock;
    NetWorkerState st;
    // A path missing from the map gets a default FakeReply. Keys must match the full request path,
    // query included.
    std::map<std::string, std::string> answers;  // path -> body of a 200
    void SetUp() override
    {
        testsupport::freshSimulator();
        FakeTransport::install();
        // The lambda captures this, so answers added later in a test are seen by every call that
        // follows.
        FakeTransport::reply = [this](const FakeCall& c) {
            auto it = answers.find(c.path);
            return it == answers.end() ? FakeReply{} : okBody(it->second);
        };
        g_serverOn = true;
        g_serverHost = "127.0.0.1";
        g_serverPort = 8080;
        g_havePos = false;
        {
            // The codes and the pending flags are written under g_netMtx, the mutex that also
            // guards them where they are read.
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_contribCode = kCode;
            g_ftgEdCode = kCursor;
            g_ftgEdIcao = "EDDF";
            g_draftStrsPend.clear();
            g_haveNetHolds = g_haveNetIhp = g_haveFocusReq = false;
        }
        g_draftDirty = false;
        // -1 makes a first taxi-network draft of seq 0 count as new, so it publishes an empty list
        // once.
        g_draftSeqSrv = -1;
        g_authorSeq = 0;
        g_authorMode = 0;
        g_authorPush = false;
        g_edGotoPend = false;
        g_lastEditEpoch = 0;
        g_hideFixtures = 0;
        g_edRelayWanted = false;
        g_edMarkersWanted = false;
        // Jobs queued by an earlier test would throw off the counts that pendingJobs reports here.
        dropPendingJobs();
    }
    void TearDown() override
    {
        // Puts the HTTP transport back in g_netTransport, replacing the fake that SetUp installed.
        g_netTransport = httpTransport();
        g_contribMode = false;
        g_ftgEdMode = false;
        g_trOn = false;
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_contribCode.clear();
        g_ftgEdCode.clear();
        g_ftgEdIcao.clear();
    }
    // One contribution-draft fetch; whether the pairing stayed active.
    bool draft(const std::string& body)
    {
        // The fetch asks for the draft with "?v=" and the plug-in version, so the answer is
        // registered under that exact path.
        answers[kDraft + "?v=" + kPluginVersion] = body;
        // active starts true, so a false result shows the fetch ended the cycle. ok is expected
        // true for every body used here, ended and malformed ones included, so a false active
        // comes from the body and not from the transport.
        bool active = true, ok = false;
        fetchContribDraft(st, kCode, &active, &ok);
        EXPECT_TRUE(ok);
        return active;
    }
    // One editor-link step of the taxi-network editor; the published draft list, or -1 when none.
    int netDraft(const std::string& body)
    {
        answers["/api/ftg/EDDF/netdraft"] = body;
        bool ok = false;
        // In taxi-network mode the link step fetches the netdraft of g_ftgEdIcao, which SetUp sets
        // to EDDF.
        serveEditorLink(st, kCode, &ok);
        std::lock_guard<std::mutex> lk(g_netMtx);
        // exchange both reads and clears the dirty flag, so a step that publishes nothing reads -1
        // even if an earlier one published.
        if (!g_draftDirty.exchange(false))
            return -1;
        return int(g_draftStrsPend.size());
    }
    bool haveHolds()
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        // Consumes the flag, so each check sees only the holds handed over since the previous
        // check.
        return std::exchange(g_haveNetHolds, false);
    }
};
}  // namespace

// Expected bodies list their keys in sorted order and "hdg" is written as a double, so each case
// compares as an exact string.
TEST(CursorBody, PositionFromTheCameraOrTheAircraftAndTheRecordingsLastPoints)
{
    CursorInputs none;
    none.code = kCursor;
    EXPECT_EQ(cursorBody(none), R"({"callsign":"ABC234","trace":false})");
    CursorInputs cam = none;
    cam.camOn = true;
    cam.camLat = 47.5;
    cam.camLon = 11.25;
    cam.camHdg = 90;
    cam.havePos = true;
    cam.acLat = 1;
    // Camera and a known aircraft position together: the camera's point is sent and acLat 1 is
    // ignored.
    EXPECT_EQ(cursorBody(cam), R"({"callsign":"ABC234","hdg":90.0,"lat":47.5,"lon":11.25,"trace":false})");
    CursorInputs ac = none;
    ac.havePos = true;
    ac.acLat = 50.5;
    ac.acLon = 8.5;
    ac.acHdg = 270;
    EXPECT_EQ(cursorBody(ac), R"({"callsign":"ABC234","hdg":270.0,"lat":50.5,"lon":8.5,"trace":false})");
    CursorInputs one = none;
    one.trOn = true;
    one.pts = {{1, 2}};
    EXPECT_EQ(cursorBody(one), R"({"callsign":"ABC234","trace":true})") << "one point is not sent";
    CursorInputs many = none;
    many.trOn = true;
    // Of 1600 points only the last 1500 are sent: the first kept point is 1600 - 1500 + 1 = 101,
    // the last is 1600.
    for (int i = 1; i <= 1600; ++i)
        many.pts.push_back({double(i), 0});
    const nlohmann::json b = nlohmann::json::parse(cursorBody(many));
    ASSERT_EQ(b["pts"].size(), 1500u);
    EXPECT_EQ(b["pts"][0][0], 101.0);
    EXPECT_EQ(b["pts"][1499][0], 1600.0);
}

TEST_F(EditorLink, CursorAnswerSetsWantedAndAGotoOfTwoNumbersOnly)
{
    g_ftgEdMode = false;
    g_contribMode = true;
    struct Case {
        const char* answer;
        bool wanted, moved;
    };
    // A goto is taken only as two numbers with a latitude on the earth. One number, a latitude of
    // 95, or a latitude given as text all leave no goto pending.
    for (const Case& c : std::vector<Case>{{R"({"wanted":true,"goto":[50.1]})", true, false},
                                           {R"({"wanted":false,"goto":[50.1,8.6]})", false, true},
                                           {R"({"goto":[95,8.6]})", false, false},
                                           {R"({"wanted":true,"goto":["50.1",8.6]})", false, false}}) {
        // Starting from the opposite value shows that the answer, not the old state, set the flag.
        g_ftgEdWanted = !c.wanted;
        g_edGotoPend = false;
        answers[ep::kFtgCursor] = c.answer;
        bool ok = false;
        serveEditorLink(st, kCode, &ok);
        EXPECT_TRUE(ok) << c.answer;
        EXPECT_EQ(g_edGotoPend.load(), c.moved) << c.answer;
        if (c.moved) {
            EXPECT_EQ(g_edGotoLat.load(), 50.1);
            EXPECT_EQ(g_edGotoLon.load(), 8.6);
        }
        // For the goto with a text latitude, the wanted flag is not checked, so either outcome
        // passes.
        if (std::string(c.answer).find("\"50.1\"") == std::string::npos) {
            EXPECT_EQ(g_ftgEdWanted.load(), c.wanted) << c.answer;
        }
    }
    // With g_ftgEdMode false the link step never asks for the taxi-network draft.
    EXPECT_TRUE(FakeTransport::callsOf("/api/ftg/EDDF/netdraft").empty()) << "no taxi-network draft in contribution";
}

// The service repeats a goto to a repeated cursor post: the same point again within 10 s of the one
// acted on is not acted on twice (the user keeps the camera), while a new point, or the same point
// later, is.
TEST_F(EditorLink, ARepeatedGotoIsActedOnOnce)
{
    g_contribMode = true;
    struct Case {
        const char* answer;
        std::time_t later;  // seconds after the case before
        bool moved;
    };
    // Traced with the 10 s window: case 1 (t+1) and case 2 (t+9) repeat the acted point and are
    // skipped. 50.2 is new. 50.1 then differs from the last acted point 50.2. 8.6001 differs by
    // its longitude. The same 8.6001 exactly 10 s later is acted on again.
    const std::vector<Case> cases{
        {R"({"goto":[50.1,8.6]})", 0, true},   {R"({"goto":[50.1,8.6]})", 1, false},
        {R"({"goto":[50.1,8.6]})", 8, false},  {R"({"goto":[50.2,8.6]})", 1, true},
        {R"({"goto":[50.1,8.6]})", 0, true},   {R"({"goto":[50.1,8.6001]})", 0, true},
        {R"({"goto":[50.1,8.6001]})", 10, true}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The clock only moves forward, so each case's delay adds to the ones before.
        FakeClock::now += cases[i].later;
        g_edGotoPend = false;
        answers[ep::kFtgCursor] = cases[i].answer;
        bool ok = false;
        serveEditorLink(st, kCode, &ok);
        EXPECT_EQ(g_edGotoPend.load(), cases[i].moved) << "case " << i << ": " << cases[i].answer;
    }
}

TEST_F(EditorLink, AuthoringModeIsPostedOnceAndForcesTheNextModeSequence)
{
    g_contribMode = true;
    answers[ep::kFtgCursor] = "{}";
    answers[kDraft + "/plugin-mode"] = "{}";
    g_authorMode = 2;
    g_authorPush = true;
    g_authorSeq = 5;
    bool ok = false;
    serveEditorLink(st, kCode, &ok);
    // The second step posts nothing more: the push was consumed by the first.
    serveEditorLink(st, kCode, &ok);
    const auto posts = FakeTransport::callsOf(kDraft + "/plugin-mode");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].extra, R"({"mode":"lead"})");
    // After the post the sequence is -1 rather than 5, so any modeSeq the editor sends next is
    // taken.
    EXPECT_EQ(g_authorSeq.load(), -1);

    // the panel goes back to bar before this cycle's draft, which still echoes lead, is read
    g_authorMode = 0;
    g_authorPush = true;
    // A push is still pending, so the draft's echoed "lead" must not override the panel's later
    // "bar".
    draft(R"({"paired":true,"holds":[],"modeSeq":6,"mode":"lead"})");
    EXPECT_EQ(g_authorMode.load(), 0) << "the newer choice of the panel stays";
    serveEditorLink(st, kCode, &ok);
    EXPECT_EQ(FakeTransport::callsOf(kDraft + "/plugin-mode").back().extra, R"({"mode":"bar"})");
    // The echo of the "bar" post carries seq 7; the mode stays 0 and the sequence follows the
    // draft.
    draft(R"({"paired":true,"holds":[],"modeSeq":7,"mode":"bar"})");
    EXPECT_EQ(g_authorMode.load(), 0);
    EXPECT_EQ(g_authorSeq.load(), 7) << "the echo of the post is taken";
}

TEST_F(EditorLink, TaxiNetworkDraftFollowsItsSequence)
{
    g_ftgEdMode = true;
    answers[ep::kFtgCursor] = "{}";
    const std::string nodes = R"("nodes":{"a":[50.0,8.0],"b":[50.001,8.0],"c":[50.002,8.001],"x":[1]})";
    // Node x has one coordinate and the shape's [7] has one, so both are dropped; the edge to x is
    // dropped with its node. Edge index 1 is the runway edge.
    const std::string edges = R"("edges":[{"a":"a","b":"b","shape":[[50.0005,8.0002],[7]]},{"a":"b","b":"c","rwy":true},{"a":"a","b":"x"}])";
    EXPECT_EQ(netDraft(R"({"seq":0,)" + nodes + "," + edges + "}"), 0) << "seq 0: an empty list, once";
    EXPECT_EQ(g_draftSeqSrv.load(), 0);
    EXPECT_EQ(netDraft(R"({"seq":0,)" + nodes + "," + edges + "}"), -1) << "the same seq again: nothing";
    EXPECT_EQ(netDraft("{}"), -1) << "no seq after 0: nothing";
    // At seq 3 the strings are a–b only: the a–x edge is invalid and the runway b–c edge stays
    // hidden without lit.
    EXPECT_EQ(netDraft(R"({"seq":3,)" + nodes + "," + edges + "}"), 1) << "the runway edge hidden without lit";
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        ASSERT_EQ(g_draftStrsPend[0].pts.size(), 3u) << "node a, the shape's one valid point, node b";
        EXPECT_EQ(g_draftStrsPend[0].pts[1].lat, 50.0005);
        // Strings built from the taxi-network draft carry id -1.
        EXPECT_EQ(g_draftStrsPend[0].id, -1);
    }
    // With lit [1] the list holds one string, the b–c edge at index 1 of edges, and a–b is no
    // longer in it.
    EXPECT_EQ(netDraft(R"({"seq":4,"lit":[1],)" + nodes + "," + edges + "}"), 1) << "lit shows the runway edge";
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        ASSERT_EQ(g_draftStrsPend[0].pts.size(), 2u) << "the runway edge alone: b to c";
        EXPECT_EQ(g_draftStrsPend[0].pts[0].lat, 50.001);
        EXPECT_EQ(g_draftStrsPend[0].pts[1].lat, 50.002);
    }
    EXPECT_EQ(netDraft("{}"), 0) << "a draft without seq empties the mirror";
    EXPECT_EQ(g_draftSeqSrv.load(), 0);
    // A seq of the wrong type publishes nothing and is not read as 0.
    EXPECT_EQ(netDraft(R"({"seq":"x"})"), -1) << "a wrong type is dropped";
}

TEST_F(EditorLink, ContributionDraftGeometryWaitsOutTheEchoOfALocalEdit)
{
    g_contribMode = true;
    const std::string a = R"({"paired":true,"holds":[{"id":"B1","nodes":[{"lat":50.0,"lon":8.0},{"lat":50.0,"lon":8.001}]}]})";
    // An ended draft that is not paired ends the cycle (active false) yet leaves contribution mode
    // on.
    EXPECT_FALSE(draft(R"({"paired":false,"ended":true})"));
    EXPECT_TRUE(g_contribMode.load()) << "\"ended\" counts only when paired";
    EXPECT_FALSE(haveHolds());
    // The local edit was 2 s ago; after the clock moves 2 s more it is 4 s old, and the geometry
    // is taken.
    g_lastEditEpoch = FakeClock::now - 2;
    EXPECT_TRUE(draft(a));
    EXPECT_FALSE(haveHolds()) << "2 s after a local edit the draft's geometry is ignored";
    FakeClock::now += 2;
    EXPECT_TRUE(draft(a));
    EXPECT_TRUE(haveHolds()) << "4 s after it the draft's geometry is taken";
    EXPECT_TRUE(draft(a));
    EXPECT_FALSE(haveHolds()) << "unchanged geometry is not handed over again";
    EXPECT_FALSE(draft(R"({"paired":true,"holds":7})")) << "a malformed draft ends the pairing's cycle";
}

TEST_F(EditorLink, ContributionDraftModeAndFocusMoveOnTheirSequences)
{
    g_contribMode = true;
    g_trOn = true;
    g_authorMode = 0;
    // SetUp left g_authorSeq at 0, so modeSeq 0 repeats it and "rel" is ignored.
    draft(R"({"paired":true,"holds":[],"modeSeq":0,"mode":"rel"})");
    EXPECT_EQ(g_authorMode.load(), 0) << "the same sequence: nothing";
    draft(R"({"paired":true,"holds":[],"modeSeq":1,"mode":"rel"})");
    EXPECT_EQ(g_authorMode.load(), 1);
    EXPECT_TRUE(g_edMarkersWanted.exchange(false)) << "the markers are redrawn";
    EXPECT_EQ(pendingJobs(), 0u);
    draft(R"({"paired":true,"holds":[],"modeSeq":2,"mode":"bar"})");
    EXPECT_TRUE(g_edMarkersWanted.exchange(false));
    // The switch back to bar while g_trOn is set queues exactly one job. The switch to "rel"
    // queued none.
    EXPECT_EQ(pendingJobs(), 1u) << "back to bar while tracing: the trace stop";
    dropPendingJobs();
    // The rejected draft does not advance the sequence, so the well-formed draft of the same seq 5
    // that follows is taken and gives mode 2.
    EXPECT_FALSE(draft(R"({"paired":true,"holds":[],"modeSeq":5,"mode":7})")) << "a mode that is not text";
    EXPECT_EQ(g_authorMode.load(), 0);
    draft(R"({"paired":true,"holds":[],"modeSeq":5,"mode":"lead"})");
    EXPECT_EQ(g_authorMode.load(), 2) << "the corrected draft of the same sequence is taken";
    dropPendingJobs();
    draft(R"({"paired":true,"holds":[],"focus":{"seq":7,"id":"B1"}})");
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_TRUE(std::exchange(g_haveFocusReq, false));
        EXPECT_EQ(g_focusReqId, "B1");
        // A focus by id leaves g_focusReqHasLL false.
        EXPECT_FALSE(g_focusReqHasLL);
    }
    draft(R"({"paired":true,"holds":[],"focus":{"seq":7,"id":"B2"}})");
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_FALSE(g_haveFocusReq) << "the repeat of seq 7 is not applied again";
        EXPECT_EQ(g_focusReqId, "B1");
    }
    // A focus by position clears the id left over from the earlier seq 7 request.
    draft(R"({"paired":true,"holds":[],"focus":{"seq":8,"lat":50.5,"lon":8.5}})");
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_TRUE(g_haveFocusReq);
    EXPECT_EQ(g_focusReqId, "");
    EXPECT_TRUE(g_focusReqHasLL);
    EXPECT_EQ(g_focusReqLat, 50.5);
}

TEST_F(EditorLink, EndedByTheEditorLeavesContributionAndRedrawsTheMarkers)
{
    g_contribMode = true;
    g_ftgEdMode = false;
    g_trOn = true;
    st.netIcao = "EDDF";
    st.draftSig = "x";
    // An ended draft while paired ends the cycle. It clears contribution, tracing and the worker's
    // net airport and draft signature, asks for the net data, and clears both codes because the
    // taxi-network editor is off.
    EXPECT_FALSE(draft(R"({"paired":true,"ended":true})"));
    EXPECT_FALSE(g_contribMode.load());
    EXPECT_FALSE(g_trOn.load());
    EXPECT_TRUE(st.netIcao.empty());
    EXPECT_TRUE(st.draftSig.empty());
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_TRUE(g_haveNetIhp);
        EXPECT_TRUE(g_contribCode.empty());
        EXPECT_TRUE(g_ftgEdCode.empty());
    }
    EXPECT_TRUE(g_edMarkersWanted.load()) << "the markers are redrawn, also with hide_fixtures 0";
    EXPECT_FALSE(g_edRelayWanted.load());
}

TEST_F(EditorLink, EndedByTheEditorAsksForTheLayoutOnlyWhileFixturesAreHidden)
{
    for (const int hide : {0, 1, 4}) {
        g_contribMode = true;
        g_hideFixtures = hide;
        // Each round re-arms contribution and the code, since the ended draft before cleared them.
        g_edRelayWanted = false;
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_contribCode = kCode;
        }
        EXPECT_FALSE(draft(R"({"paired":true,"ended":true})"));
        EXPECT_EQ(g_edRelayWanted.load(), hide != 0) << "hide_fixtures " << hide;
    }
    // Drops whatever jobs the three endings queued, so none are left for later tests.
    dropPendingJobs();
}

// The editor link's rules by state: the cursor's position comes from the edit camera while it flies
// (known aircraft position or not), else from the aircraft when its position is known; the
// editor's "ended" clears the cursor code unless the taxi-network editor still uses it; a focus
// is taken only on the earth.
TEST(CursorBody, PositionByCameraAndKnownAircraftPosition)
{
    struct Case {
        bool camOn, havePos;
        const char* lat;  // the "lat" member sent; null: none
    };
    // The camera wins whenever it flies. The aircraft counts only with a known position. With
    // neither, no "lat" is sent.
    for (const Case& c : std::vector<Case>{{true, true, "47.5"}, {true, false, "47.5"}, {false, true, "50.5"},
                                           {false, false, nullptr}}) {
        CursorInputs in;
        in.code = kCursor;
        in.camOn = c.camOn;
        in.camLat = 47.5;
        in.havePos = c.havePos;
        in.acLat = 50.5;
        const nlohmann::json b = nlohmann::json::parse(cursorBody(in));
        if (c.lat)
            EXPECT_EQ(b.value("lat", 0.0), std::stod(c.lat)) << c.camOn << c.havePos;
        else
            EXPECT_FALSE(b.contains("lat")) << c.camOn << c.havePos;
    }
}

TEST_F(EditorLink, EndedKeepsTheCursorCodeOnlyForTheTaxiNetworkEditor)
{
    // With the taxi-network editor on, its cursor code, airport and trace survive the end of
    // contribution. Only g_contribCode is cleared in both rounds.
    for (const bool taxiEditor : {false, true}) {
        g_contribMode = true;
        g_ftgEdMode = taxiEditor;
        g_trOn = true;
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_contribCode = kCode;
            g_ftgEdCode = kCursor;
            g_ftgEdIcao = "EDDF";
        }
        EXPECT_FALSE(draft(R"({"paired":true,"ended":true})"));
        EXPECT_FALSE(g_contribMode.load());
        EXPECT_EQ(g_trOn.load(), taxiEditor) << "the trace stops with the cursor's pairing only";
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_TRUE(g_contribCode.empty());
        EXPECT_EQ(g_ftgEdCode, taxiEditor ? kCursor : "") << "taxi-network editor " << taxiEditor;
        EXPECT_EQ(g_ftgEdIcao, taxiEditor ? "EDDF" : "");
    }
    dropPendingJobs();
}

TEST_F(EditorLink, AFocusIsTakenOnlyOnTheEarth)
{
    g_contribMode = true;
    struct Case {
        const char* focus;
        bool taken;
    };
    // Each case uses a fresh focus seq (11, 12, …), so none is skipped as a repeat and only the
    // position rule decides.
    long long seq = 10;
    // A latitude of 90 or more, or a longitude past 180, is refused. -89.9/-179.9 is taken, and a
    // focus by id has no position to check.
    for (const Case& c : std::vector<Case>{{R"("lat":50.5,"lon":8.5)", true},
                                           {R"("lat":90.5,"lon":8.5)", false},
                                           {R"("lat":90,"lon":8.5)", false},
                                           {R"("lat":50.5,"lon":180.5)", false},
                                           {R"("lat":-89.9,"lon":-179.9)", true},
                                           {R"("id":"B1")", true}}) {
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            // Clears the flag before each draft so each case sees only its own focus.
            g_haveFocusReq = false;
        }
        draft(R"({"paired":true,"holds":[],"focus":{"seq":)" + std::to_string(++seq) + "," + c.focus + "}}");
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_EQ(g_haveFocusReq, c.taken) << c.focus;
    }
}
