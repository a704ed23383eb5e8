// The FTG session tick by tick: a request answered by hand or automatically, the confirmation,
// control, its end with the restore offer; the rejected request that the service still lists, the
// accept that waits too long, and greens of other aircraft that nobody drives any more.
#include "core/settings.h"
#include "core/vatsim.h"
#include "session_fixture.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <functional>

using namespace ftgtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {
// The exact path and body of an accept for DLH4AB at TEST. Tests compare queued posts with it by
// equality, so any change in key order or spacing in the posted JSON fails them.
const std::pair<std::string, std::string> kAccept{"/api/ftg/TEST/respond", R"({"accept":true,"callsign":"DLH4AB"})"};
// The decline counterpart of kAccept; it differs only in "accept":false.
const std::pair<std::string, std::string> kDecline{"/api/ftg/TEST/respond", R"({"accept":false,"callsign":"DLH4AB"})"};

// The operations of a kind that have started, once want have (or the wait ran out).
int started(const std::atomic<int>& count, int want)
{
    // Waits until the counter reaches want, recording a failure if the wait runs out, then returns
    // the count itself rather than want. A caller comparing the result with want therefore also
    // catches extra operations already started. With want 0 the wait passes at once, so such a
    // check only sees what has started by then.
    EXPECT_TRUE(testsupport::waitUntil([&] { return count.load() >= want; },
                                       std::to_string(want) + " scenery operation(s) to start"));
    // Reads the counter again after the wait, so an operation that starts in between is counted
    // too.
    return count.load();
}

// Counts log lines whose text, once trailing CR/LF are stripped, ends with tail. This tells "... -
// auto-accepted" from "... - auto-accepted (reload)", because the second line ends with "(reload)"
// and not with "auto-accepted".
int linesEndingWith(const std::string& tail)
{
    int n = 0;
    // Takes each text by value so the trimming below leaves the log untouched.
    for (std::string t : xpsim::logTexts()) {
        // Strips repeatedly, so "x\r\n" becomes "x" before the comparison.
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
            t.pop_back();
        // The size test runs first so that t.size() - tail.size() is never computed for a line
        // shorter than tail.
        n += t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0 ? 1 : 0;
    }
    return n;
}
}  // namespace

// The airport's cut state and the launcher's ownership come from the manifest at the arrival and
// again after an operation, from one look at it.
TEST_F(SessionTest, TheArrivalTakesTheCutStateFromTheManifest)
{
    // Resets first so the next tick is an arrival that reads the manifest.
    ftgResetSession();
    // The record names a file under root/gone that does not exist, which is why the state reads 2.
    plugInCutRecord();
    ticks(1);
    EXPECT_EQ(g_ftgStateIcao, "TEST");
    EXPECT_EQ(g_ftgState, 2) << "recorded, its file gone";
    EXPECT_FALSE(g_ftgLauncherOwns);
    // The rewritten manifest is not read until the state is marked dirty below.
    std::ofstream(tree.pluginDir + "/ftg_manifest.json") << R"([{"icao": "TEST", "owner": "launcher", "file": "x", "n": 1}])";
    // Setting the dirty flag makes the next tick read the manifest once more.
    g_ftgStateDirty.store(true);  // as an operation that ended
    ticks(1);
    EXPECT_TRUE(g_ftgLauncherOwns);
    // With no manifest at all, the next read gives state 0 and no launcher ownership.
    std::remove((tree.pluginDir + "/ftg_manifest.json").c_str());
    g_ftgStateDirty.store(true);
    ticks(1);
    EXPECT_EQ(g_ftgState, 0);
    EXPECT_FALSE(g_ftgLauncherOwns);
}

TEST_F(SessionTest, RequestAcceptConfirmControlAndEndForEachAutoAcceptSetting)
{
    struct Case {
        int autoAccept;
        std::vector<std::string> card;  // card calls at the request
        bool answered;                  // the plug-in answered by itself
        std::string status;
        std::string logLine;
        int cuts, scans;
    };
    const std::string asked = "FTG: ATC requests control of DLH4AB at TEST";
    // With 0 the request card opens and nothing is posted. 1 posts and starts a cut, and 2 posts
    // and starts a scan. 7 behaves exactly like 2 in every checked respect.
    const std::vector<Case> cases = {
        {0, {"show 500x424"}, false, "", asked, 0, 0},
        {1, {}, true, "ATC requested FTG - auto-accepted (reloading scenery)", asked + " - auto-accepted (reload)", 1, 0},
        {2, {}, true, "ATC requested FTG - auto-accepted", asked + " - auto-accepted", 0, 1},
        {7, {}, true, "ATC requested FTG - auto-accepted", asked + " - auto-accepted", 0, 1},
    };
    // Written once before the loop; each case's end offers the restore of this record's file.
    plugInCutRecord();
    for (const Case& c : cases) {
        SCOPED_TRACE("ftg_autoaccept " + std::to_string(c.autoAccept));
        // Releases and joins any operation held from the previous case, so it cannot bump the
        // counters reset below.
        finishOps();
        ftgResetSession();
        flushLogQueue();
        // The log accumulates across cases, so each check is a difference from these counts.
        const int askedBefore = logCount("FTG: ATC requests control"), lineBefore = linesEndingWith(c.logLine),
                  endedBefore = logCount("FTG: session ended at TEST");
        s_card.clear();
        s_panelShown = false;
        s_release = false;
        s_scans = s_cuts = 0;
        clearPosts();
        ftgSetStatus("");
        g_ftgAutoAccept = c.autoAccept;

        setFtg(lists({"DLH4AB"}, {}));
        // However many frames the request stands, there is one answer, one card call and one log
        // line.
        ticks(100);  // one answer, one card, one line, however many frames the request stands
        EXPECT_EQ(g_ftgSess.load(), 1);
        EXPECT_EQ(s_card, c.card);
        EXPECT_EQ(posts().size(), c.answered ? 1u : 0u);
        EXPECT_EQ(ftgStatus(), c.status);
        flushLogQueue();
        EXPECT_EQ(logCount("FTG: ATC requests control") - askedBefore, 1);
        EXPECT_EQ(linesEndingWith(c.logLine) - lineBefore, 1) << c.logLine;
        // The operations are still held on s_release here, so the counters show only that they
        // started.
        EXPECT_EQ(started(s_cuts, c.cuts), c.cuts);
        EXPECT_EQ(started(s_scans, c.scans), c.scans);
        EXPECT_EQ(g_ftgAwaitAccept, c.answered);
        if (!c.answered) {
            // Only the case without auto-accept answers by hand, which produces the single accept
            // post checked below.
            ftgAcceptRequest("TEST", "DLH4AB", false);  // the card's "Accept"
            EXPECT_EQ(ftgStatus(), "FTG accepted - waiting for ATC confirmation");
            EXPECT_EQ(started(s_scans, 1), 1) << "no strings loaded: a scan starts";
        }
        EXPECT_THAT(posts(), ElementsAre(kAccept));
        // The session stays at 1 while the accept waits for ATC to confirm.
        ticks(3);
        EXPECT_EQ(g_ftgSess.load(), 1);

        s_card.clear();
        // The callsign listed as active confirms control: the session moves to 2 and the card
        // shrinks to the top strip.
        setFtg(lists({}, {"DLH4AB"}));
        ticks(3);
        EXPECT_EQ(g_ftgSess.load(), 2);
        EXPECT_FALSE(g_ftgAwaitAccept);
        EXPECT_THAT(s_card, ElementsAre("top 340x62"));

        s_card.clear();
        // Empty lists end control. The card opens the restore offer with the panel toggled, taking
        // the file named by the manifest record.
        setFtg(lists({}, {}));
        ticks(3);
        EXPECT_EQ(g_ftgSess.load(), 0);
        EXPECT_THAT(s_card, ElementsAre("show 380x215", "panel"));
        EXPECT_TRUE(g_ftgReloadPending.load());
        EXPECT_TRUE(g_ftgEndNotice);
        EXPECT_EQ(g_ftgReloadIcao, "TEST");
        EXPECT_EQ(g_ftgReloadFile, tree.root + "/gone/apt.dat");
        EXPECT_EQ(ftgStatus(), "ATC cancelled FTG - click Reload Scenery when ready to revert to original lighting");
        flushLogQueue();
        EXPECT_EQ(logCount("FTG: session ended at TEST") - endedBefore, 1);
        // Ending the session posts nothing beyond the one accept.
        EXPECT_EQ(posts().size(), 1u);
    }
}

TEST_F(SessionTest, AnAcceptNotConfirmedIsDroppedAfterSixteenSeconds)
{
    setFtg(lists({"DLH4AB"}, {}));
    ticks(1);
    ftgAcceptRequest("TEST", "DLH4AB", false);
    s_card.clear();
    setFtg(lists({}, {}));  // the service no longer lists the request, nor the callsign as active
    // At 15 s after the accept the unconfirmed session is still kept; the next second drops it, so
    // the limit is reached at 16 s.
    s_now += 15;
    ticks(1);
    EXPECT_EQ(g_ftgSess.load(), 1);
    s_now += 1;
    ticks(1);
    EXPECT_EQ(g_ftgSess.load(), 0);
    EXPECT_FALSE(g_ftgAwaitAccept);
    EXPECT_EQ(ftgStatus(), "FTG accept not confirmed - ask ATC to re-request");
    // The card was cleared after the accept, so the only call recorded is the hide at the drop.
    EXPECT_THAT(s_card, ElementsAre("hide"));
}

TEST_F(SessionTest, ARejectedRequestIsNotAskedAgainWhileTheServiceStillListsIt)
{
    setFtg(lists({"DLH4AB"}, {}));
    ticks(1);
    // Rejecting ends the session at once and queues the decline.
    ftgRejectRequest("TEST", "DLH4AB");  // the card's "Reject"
    EXPECT_EQ(g_ftgSess.load(), 0);
    EXPECT_EQ(ftgStatus(), "FTG declined");
    // The setting changes while the old request is still listed; that request must neither reopen
    // the card nor be auto-accepted.
    g_ftgAutoAccept = 2;  // chosen on the card before rejecting: it applies from the next request
    s_card.clear();
    // Fifty frames with the rejected request still listed.
    ticks(50);  // the service has not taken the answer in yet
    EXPECT_EQ(g_ftgSess.load(), 0);
    EXPECT_THAT(s_card, IsEmpty());
    EXPECT_THAT(posts(), ElementsAre(kDecline)) << "the rejected request is not auto-accepted";
    flushLogQueue();
    // The standing request is announced only once in all.
    EXPECT_EQ(logCount("FTG: ATC requests control"), 1);

    // One tick with empty lists lets the next listing count as a new request, which setting 2 then
    // answers.
    setFtg(lists({}, {}));
    ticks(1);
    setFtg(lists({"DLH4AB"}, {}));  // a new request
    ticks(1);
    EXPECT_EQ(g_ftgSess.load(), 1);
    EXPECT_EQ(posts().size(), 2u);
    EXPECT_EQ(posts().back(), kAccept);
}

TEST_F(SessionTest, AnAcceptLeftBehindByAnOfflineDropDoesNotEndTheNextRequest)
{
    setFtg(lists({"DLH4AB"}, {}));
    ticks(1);
    ftgAcceptRequest("TEST", "DLH4AB", false);
    // Losing the callsign while the accept awaits confirmation ends the session and clears the
    // wait.
    setCallsign("");  // the pilot client drops before ATC confirms
    ticks(1);
    EXPECT_EQ(g_ftgSess.load(), 0);
    EXPECT_FALSE(g_ftgAwaitAccept);

    // Sixty seconds is far past the 16 s limit. An accept time kept from before would drop the new
    // request as unconfirmed.
    s_now += 60;
    // The request set earlier is still in the lists, so restoring the callsign makes it a request
    // again.
    setCallsign("DLH4AB");
    s_card.clear();
    ticks(2);  // the next request, long after the lost accept
    EXPECT_EQ(g_ftgSess.load(), 1);
    EXPECT_THAT(s_card, ElementsAre("show 500x424"));
    EXPECT_NE(ftgStatus(), "FTG accept not confirmed - ask ATC to re-request");
}

TEST_F(SessionTest, OtherAircraftsGreensGoDarkWhenTheCallsignIsLostWhileIdle)
{
    othersShownIdle({edge(1, {at(0, 0), at(0, 100)})});
    EXPECT_EQ(g_ftgSess.load(), 0);
    EXPECT_EQ(greens(), 7u) << "another aircraft's route, shown while idle";
    setCallsign("");
    ticks(1);
    EXPECT_EQ(greens(), 0u);
    // The published network is released and no longer asked for once nothing is drawn.
    EXPECT_FALSE(g_ftgStrsSrv);
    // g_ftgSrvWant is shared with the network side, so it is read under g_netMtx.
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_TRUE(g_ftgSrvWant.empty());
}

TEST_F(SessionTest, AnAcceptedRestoreTakesOtherAircraftsGreensOffTheGroundToo)
{
    othersShownIdle({edge(1, {at(0, 0), at(0, 100)})});
    ASSERT_EQ(greens(), 7u) << "another aircraft's route, shown after the own session ended";
    // The restore is held, so the greens are checked while it still runs: they go dark when it
    // starts, not when it ends.
    g_ftgOps.restoreFile = [](const std::string&, const std::string&, bool) { return heldOp(); };
    // Sets by hand the offer state that a session end would leave.
    g_ftgReloadPending.store(true);  // the restore offered at the end of the session
    g_ftgReloadIcao = "TEST";
    g_ftgReloadFile = tree.root + "/gone/apt.dat";
    ASSERT_TRUE(ftgStartOfferedRestore());  // "Reload Scenery"
    EXPECT_EQ(greens(), 0u);
}

namespace {
// What the cut was given, copied while it ran.
struct GivenScope {
    bool ran = false, hasRefNet = false, hasBars = false;
    ftg::Polylines refNet;
    double refTol = 0, padAlong = 0, padAcross = 0;
    // Starts as "unset" so a cut that never writes the signature differs from one given an empty
    // one.
    std::string sig = "unset";
    bool blanket105 = false;
};
GivenScope s_given;
// Copies what refNet points to rather than keeping the pointer, so the checks after the operation
// do not depend on it.
ftg::OpResult recordingSuppress(const std::string&, const std::string&, const std::string&, const ftg::SuppressScope& sc)
{
    s_given.ran = true;
    s_given.hasRefNet = sc.refNet != nullptr;
    if (sc.refNet)
        s_given.refNet = *sc.refNet;
    s_given.hasBars = sc.bars != nullptr;
    s_given.refTol = sc.refTol;
    s_given.padAlong = sc.padAlong;
    s_given.padAcross = sc.padAcross;
    s_given.sig = sc.sig;
    s_given.blanket105 = sc.blanket105;
    // Returns without waiting on s_release, so the cut ends on its own.
    return ftg::OpResult{};
}
}  // namespace

TEST_F(SessionTest, TheCutIsGivenItsScopeAndTheAirportsPublishedNetworkAsItsReference)
{
    othersShownIdle({edge(1, {at(0, 0), at(0, 100)}), edge(2, {at(0, 100), at(50, 100), at(50, 150)})});
    ASSERT_TRUE(g_ftgStrsSrv);
    g_ftgOps.suppress = recordingSuppress;
    // The tolerance is saved here and put back after the loop.
    const double tol = g_ftgSuppressTolM;
    g_ftgSuppressTolM = 12.5;
    struct Case {
        const char* icao;
        std::size_t refLines;  // polylines of the reference network; 0: none given
    };
    // TEST gets both published strings as its reference. OTHR gets none, because the published
    // network belongs to TEST.
    for (const Case& c : {Case{"TEST", 2}, Case{"OTHR", 0}}) {
        SCOPED_TRACE(c.icao);
        s_given = GivenScope{};
        ASSERT_TRUE(ftgKickSuppress(c.icao));
        finishOps();
        ASSERT_TRUE(s_given.ran);
        EXPECT_EQ(s_given.hasRefNet, c.refLines > 0) << "the server strings are another airport's";
        ASSERT_EQ(s_given.refNet.size(), c.refLines);
        for (std::size_t i = 0; i < c.refLines; ++i) {
            // The reference is compared with g_ftgStrs by position, so the i-th polyline must
            // match the i-th loaded string point by point.
            const FtgLightStr& str = g_ftgStrs[i];
            ASSERT_EQ(s_given.refNet[i].size(), str.pts.size()) << "string " << str.id;
            for (std::size_t k = 0; k < str.pts.size(); ++k) {
                EXPECT_EQ(s_given.refNet[i][k].lat, str.pts[k].lat);
                EXPECT_EQ(s_given.refNet[i][k].lon, str.pts[k].lon);
            }
        }
        // The tolerance set above is passed on unchanged; pads, bars, signature and blanket105 are
        // fixed values for this cut.
        EXPECT_EQ(s_given.refTol, 12.5);
        EXPECT_FALSE(s_given.hasBars);
        EXPECT_EQ(s_given.padAlong, 5.0);
        EXPECT_EQ(s_given.padAcross, 8.0);
        EXPECT_EQ(s_given.sig, "");
        EXPECT_TRUE(s_given.blanket105);
    }
    g_ftgSuppressTolM = tol;
}

TEST_F(SessionTest, ASessionEndedAroundThePluginsCutOffersTheRestoreOnceTheCutIsDone)
{
    enum class End { controlEnds, notConfirmed, expired };
    struct Case {
        const char* name;
        int autoAccept;
        bool cutBefore;  // the airport was cut by an earlier session
        End end;
        const char* status;  // right after the end, while the cut may still run
    };
    const std::string offered = "ATC cancelled FTG - click Reload Scenery when ready to revert to original lighting";
    const std::vector<Case> cases = {
        {"ATC ends control while the cut runs", 1, false, End::controlEnds, "ATC ended FTG control"},
        {"the accept is not confirmed while the cut runs", 1, false, End::notConfirmed,
         "FTG accept not confirmed - ask ATC to re-request"},
        {"a request expires at an airport already cut", 0, true, End::expired, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finishOps();
        ftgResetSession();
        std::remove((tree.pluginDir + "/ftg_manifest.json").c_str());
        if (c.cutBefore)
            plugInCutRecord();
        s_release = false;
        s_cuts = 0;
        g_ftgAutoAccept = c.autoAccept;
        setFtg(lists({"DLH4AB"}, {}));
        ticks(1);
        ASSERT_EQ(g_ftgSess.load(), 1);
        // Only auto-accept 1 starts a cut here; the other case reaches the end with nothing
        // running.
        const bool cutRuns = c.autoAccept == 1;
        if (cutRuns) {
            ASSERT_EQ(started(s_cuts, 1), 1);
        }
        if (c.end == End::controlEnds) {
            setFtg(lists({}, {"DLH4AB"}));
            ticks(1);
            ASSERT_EQ(g_ftgSess.load(), 2);
        }
        setFtg(lists({}, {}));
        // Sixteen seconds after the accept reaches the unconfirmed limit in the same tick that
        // sees empty lists.
        if (c.end == End::notConfirmed)
            s_now += 16;
        s_card.clear();
        ticks(1);
        EXPECT_EQ(g_ftgSess.load(), 0);
        if (cutRuns) {
            EXPECT_EQ(ftgStatus(), c.status);
            // While the cut still runs there is nothing to restore, so the offer waits.
            EXPECT_FALSE(g_ftgReloadPending.load()) << "nothing is cut yet";
            // Writes the record the cut would leave; finishing the operation then marks the state
            // for the next ticks to read.
            plugInCutRecord();  // the cut recorded itself and finishes
            s_card.clear();
            finishOps();
            ticks(2);
        }
        EXPECT_TRUE(g_ftgReloadPending.load());
        EXPECT_EQ(g_ftgReloadIcao, "TEST");
        EXPECT_EQ(g_ftgReloadFile, tree.root + "/gone/apt.dat");
        EXPECT_EQ(ftgStatus(), offered);
        EXPECT_THAT(s_card, ::testing::Contains("show 380x215"));
        EXPECT_TRUE(s_panelShown);
        s_card.clear();
        // Further frames repeat neither the card nor the panel.
        ticks(3);
        EXPECT_THAT(s_card, IsEmpty()) << "offered once";
    }
}

TEST_F(SessionTest, AnAirportChangeWhileAnOperationRunsDrawsNoneOfTheLastAirportsStrings)
{
    othersShownIdle({edge(1, {at(0, 0), at(0, 100)})});
    ASSERT_EQ(greens(), 7u);
    // The scan is held, so it is still running when the airport changes.
    ASSERT_TRUE(ftgKickScan("TEST"));  // held until the test lets it finish
    g_curIcao = "OTHR";
    ticks(2);
    EXPECT_EQ(greens(), 0u) << "TEST's strings drawn at OTHR";
    finishOps();
    ticks(2);
    EXPECT_EQ(greens(), 0u);
    // After the held scan finishes, its result is not kept as the loaded strings.
    EXPECT_NE(g_ftgStrsIcao, "TEST");
}

TEST_F(SessionTest, OtherAircraftsGreensGates)
{
    struct Case {
        const char* name;
        double agl;
        bool hideOthers, forceConn, cutInPlace, controlled;
        std::size_t greens;
        bool contrib = false;     // contribution mode on
        bool ownOnly = false;     // the document lets only the own route show
        bool greensList = false;  // string 1 lit through the greens list instead of a route
    };
    // 304.8 m is 1000 ft, so the two height cases sit just either side of that limit.
    const std::vector<Case> cases = {
        {"low, connected", 1.0, false, true, false, false, 7},
        {"just below 1000 ft", 304.7, false, true, false, false, 7},
        {"just above 1000 ft", 304.9, false, true, false, false, 0},
        {"hidden by the setting", 1.0, true, true, false, false, 0},
        {"no VATSIM client, none forced", 1.0, false, false, false, false, 0},
        {"no VATSIM client, none forced, contribution mode on", 1.0, false, false, false, false, 7, true},
        {"the airport is cut in place", 1.0, false, true, true, false, 0},
        {"the own session's greens show at any height", 400.0, false, true, false, true, 7},
        {"own-only holds while controlled, not while idle", 1.0, false, true, false, false, 7, false, true},
        {"the greens list, connected", 1.0, false, true, false, false, 7, false, false, true},
        {"the greens list, hidden by the setting", 1.0, true, true, false, false, 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ftgResetSession();
        ftgClearAllStrings();
        // Published again for every case, because a gate that holds releases the network.
        publishNetwork({edge(1, {at(0, 0), at(0, 100)})});  // a gate that holds drops it
        g_acAgl = c.agl;
        g_ftgHideOthers = c.hideOthers;
        g_forceConn = c.forceConn;
        g_contribMode = c.contrib;
        // A controlled case lists the own callsign as active and routes string 1 for it. Otherwise
        // the route belongs to another aircraft, or the string is lit through the greens list
        // instead.
        NetFtgData d = c.controlled ? lists({}, {"DLH4AB"}) : NetFtgData{};
        if (c.greensList)
            d.greens[1] = true;
        else
            d.routes[c.controlled ? "DLH4AB" : "BAW1"] = {1};
        if (c.controlled)
            d.route = {1};
        d.rev = "7";
        setFtg(d);
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            // The own-only flag is shared with the network side and set under its mutex.
            g_netFtgOwnOnly = c.ownOnly;
        }
        ticks(1);  // the airport step takes the cut state; the next ticks see it set as the case says
        // Set only after the first tick, because that tick reads the manifest and would overwrite
        // the state.
        if (c.cutInPlace) {
            g_ftgState = 1;
            g_ftgStateIcao = "TEST";
        }
        ticks(3);
        EXPECT_EQ(greens(), c.greens);
        EXPECT_EQ(g_ftgStrsSrv, c.greens > 0) << "the published network is kept only for greens to show";
        // Cleared so that the next case starts with the airport not cut.
        if (c.cutInPlace)
            g_ftgState = 0;
    }
    g_ftgHideOthers = false;
    g_contribMode = false;
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_netFtgOwnOnly = false;
}

TEST_F(SessionTest, SessionTransitionsTable)
{
    enum class Owner { none, plugin, launcher };
    struct Case {
        const char* name;
        int autoAccept;
        Owner owner;
        bool cutInPlace;
        std::function<void()> drive;  // from a standing request onwards
        int sess;
        std::string status;
        std::vector<std::string> card;
        int cuts, scans;
        bool offerStanding = false;  // the restore of the last session is offered when the request comes
    };
    auto nothing = [] {};
    // Where the airport is already cut, auto-accept 1 scans instead of cutting, and the card is
    // the shorter 500x299 one.
    const std::vector<Case> cases = {
        {"auto-accept with a cut at an airport cut in place accepts at once and scans", 1, Owner::none, true,
         nothing, 1, "ATC requested FTG - auto-accepted", {}, 0, 1},
        {"auto-accept with a cut at the launcher's airport accepts at once and scans", 1, Owner::launcher, false,
         nothing, 1, "ATC requested FTG - auto-accepted", {}, 0, 1},
        {"the request card at the launcher's airport is the ready one", 0, Owner::launcher, false, nothing, 1, "",
         {"show 500x299"}, 0, 0},
        {"the request card at an airport cut in place is the ready one", 0, Owner::none, true, nothing, 1, "",
         {"show 500x299"}, 0, 0},
        {"a request takes the place of the restore offered", 0, Owner::plugin, false, nothing, 1, "",
         {"show 500x424"}, 0, 0, true},
        {"an accept waiting for confirmation keeps the published network wanted", 2, Owner::none, false,
         [this] {
             // With the accept unconfirmed and the lists empty, TEST's network must still be
             // wanted.
             setFtg(lists({}, {}));
             ticks(1);
             std::lock_guard<std::mutex> lk(g_netMtx);
             EXPECT_EQ(g_ftgSrvWant, "TEST");
         },
         1, "ATC requested FTG - auto-accepted", {}, 0, 1},
        {"a request that goes away expires", 0, Owner::none, false,
         [this] {
             setFtg(lists({}, {}));
             ticks(1);
         },
         0, "FTG request expired / cancelled", {"show 500x424", "hide"}, 0, 0},
        {"leaving the airport drops the request without a word", 0, Owner::plugin, false,
         [this] {
             g_curIcao = "OTHR";
             // Lists that no longer name the callsign at the new airport drop the request, with no
             // status.
             setFtg(lists({}, {}));  // the lists are the new airport's
             ticks(1);
         },
         0, "", {"show 500x424", "hide"}, 0, 0},
        {"control ended at the launcher's airport offers no restore", 2, Owner::launcher, false,
         [this] {
             setFtg(lists({}, {"DLH4AB"}));
             ticks(1);
             setFtg(lists({}, {}));
             ticks(1);
         },
         0, "ATC ended FTG control", {"top 340x62", "hide"}, 0, 1},
        {"the callsign lost while controlled", 2, Owner::none, false,
         [this] {
             setFtg(lists({}, {"DLH4AB"}));
             ticks(1);
             setCallsign("");
             ticks(1);
         },
         0, "FTG session ended (offline)", {"top 340x62", "hide"}, 0, 1},
        {"the callsign lost while a request waits ends no session", 0, Owner::none, false,
         [this] {
             setCallsign("");
             ticks(1);
         },
         0, "", {"show 500x424", "hide"}, 0, 0},
        {"controlled without the network: a word after 30 s", 2, Owner::none, false,
         [this] {
             setFtg(lists({}, {"DLH4AB"}));
             ticks(1);
             // Clears the auto-accept status so only the warning can set a new one.
             ftgSetStatus("");
             s_now += 30;
             ticks(1);
             // At exactly 30 s there is no warning; it comes one second later.
             EXPECT_EQ(ftgStatus(), "") << "not yet at 30 s";
             s_now += 1;
             ticks(1);
         },
         2, "FTG: published network not received yet - greens stay dark", {"top 340x62"}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finishOps();
        ftgResetSession();
        std::remove((tree.pluginDir + "/ftg_manifest.json").c_str());
        // Writes the manifest record for the case's owner; with no owner the manifest stays
        // removed.
        if (c.owner != Owner::none)
            std::ofstream(tree.pluginDir + "/ftg_manifest.json")
                << R"([{"icao": "TEST", "owner": ")" << (c.owner == Owner::launcher ? "launcher" : "plugin")
                << R"(", "file": ")" << tree.root << R"(/gone/apt.dat"}])";
        g_curIcao = "TEST";
        setCallsign("DLH4AB");
        s_release = false;
        s_scans = s_cuts = 0;
        ftgSetStatus("");
        g_ftgAutoAccept = c.autoAccept;
        setFtg(NetFtgData{});
        // This tick reads the cut state from the manifest, so the override below must come after
        // it.
        ticks(1);  // the airport's cut state
        if (c.cutInPlace) {
            g_ftgState = 1;
            g_ftgStateIcao = "TEST";
        }
        // Sets a standing restore offer before the request arrives.
        if (c.offerStanding) {
            g_ftgReloadPending.store(true);
            g_ftgReloadIcao = "TEST";
            g_ftgReloadFile = tree.root + "/gone/apt.dat";
            g_ftgEndNotice = true;
        }
        s_card.clear();
        // Every case starts from the same standing request for DLH4AB before its own steps.
        setFtg(lists({"DLH4AB"}, {}));
        ticks(1);
        c.drive();
        EXPECT_EQ(g_ftgSess.load(), c.sess);
        EXPECT_EQ(ftgStatus(), c.status);
        EXPECT_EQ(s_card, c.card);
        // the card shows the restore offer before a request: the request clears it
        EXPECT_FALSE(g_ftgReloadPending.load());
        EXPECT_FALSE(g_ftgEndNotice);
        EXPECT_EQ(started(s_cuts, c.cuts), c.cuts);
        EXPECT_EQ(started(s_scans, c.scans), c.scans);
    }
}
