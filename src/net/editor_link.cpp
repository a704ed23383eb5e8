// The worker's editor link: cursor, authoring mode, the taxi-network draft and the contribution
// draft, each request guarded on its own; nothing here logs a pairing code.
#include "net/editor_link.h"

#include "core/clock.h"
#include "core/jobs.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "net/service.h"
#include "net/slots.h"
#include "net/taxi_trace.h"

#include <cmath>
#include <exception>
#include <set>
#include <stdexcept>

using nlohmann::json;

// Set from the cursor answer's "wanted" member each time a cursor answer is read; a missing member
// counts as false.
std::atomic<bool> g_ftgEdWanted{false};
std::atomic<int> g_authorMode{0};
std::atomic<bool> g_authorPush{false};
std::atomic<int> g_authorSeq{0};
// Starts at -1, so readNetDraft acts on the first draft whatever its "seq". It is 0 after a draft
// without "seq" has emptied the mirror.
std::atomic<int> g_draftSeqSrv{-1};
std::atomic<double> g_edGotoLat{0.0}, g_edGotoLon{0.0};
std::atomic<bool> g_edGotoPend{false};
std::atomic<long long> g_lastEditEpoch{0};
std::vector<NetFtgStr> g_draftStrsPend;
std::atomic<bool> g_draftDirty{false};
std::atomic<bool> g_edRelayWanted{false};
std::atomic<bool> g_edMarkersWanted{false};

namespace {
// Indexed by authoring mode 0..2. modeOf maps these names back.
const char* const kModeNames[3] = {"bar", "rel", "lead"};
const char* const kModeLogNames[3] = {"BAR", "REL", "LEAD"};

int modeOf(const std::string& name)
{
    // For example, "lead" gives 2 and "rel" gives 1. Any other text, such as "" or "LEAD", gives 0
    // (bar).
    return name == "rel" ? 1 : name == "lead" ? 2 : 0;
}

// A [lat, lon] pair of numbers on the earth; false for anything else (offEarth counts the pairs
// of numbers that are not on the earth).
bool pairOf(const json& v, GeoPt* out, std::size_t* offEarth)
{
    // Only the first two elements are read; a third one is ignored. A malformed value returns
    // false without adding to *offEarth.
    if (!v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_number())
        return false;
    const double lat = v[0].get<double>(), lon = v[1].get<double>();
    if (!onEarth(lat, lon, true)) {
        *offEarth += 1;
        return false;
    }
    *out = GeoPt{lat, lon};
    return true;
}

// Replaces the pending strings as a whole under g_netMtx, then raises g_draftDirty. Taking the
// vector by value lets callers move their strings in.
void publishDraftStrings(std::vector<NetFtgStr> strs)
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_draftStrsPend = std::move(strs);
    g_draftDirty.store(true);
}

void pushAuthoringMode(NetWorkerState& st, const std::string& contribCode)
{
    // exchange clears the flag before anything else, so a panel change is posted at most once.
    // With an empty contribution code the flag is still consumed.
    if (!g_authorPush.exchange(false) || contribCode.empty())
        return;
    const int mode = g_authorMode.load();
    // Any mode outside 1..2 is posted as "bar".
    const json body = {{"mode", kModeNames[mode == 1 || mode == 2 ? mode : 0]}};
    const bool ok = postToService(ep::pluginDraftPost(contribCode, "plugin-mode"), compactDump(body));
    noteLink(st, ok, ok ? std::string() : transportFailure(0));
    if (ok)
        g_authorSeq.store(-1);  // the draft's next mode is taken whatever its sequence
}

CursorInputs cursorInputs(const std::string& code)
{
    CursorInputs in;
    in.code = code;
    in.trOn = g_trOn.load();
    in.camOn = g_edCamOn.load();
    in.camLat = g_edCamLat.load();
    in.camLon = g_edCamLon.load();
    in.camHdg = g_edCamHdgSh.load();
    in.havePos = g_havePos.load();
    in.acLat = g_acLat.load();
    in.acLon = g_acLon.load();
    in.acHdg = g_acHdg.load();
    // Recording points are copied only while tracing, under g_trMtx, and only the last
    // kCursorMaxPts of them. For example, 2000 recorded points give from = 500, and points
    // 500..1999 are copied.
    if (in.trOn) {
        std::lock_guard<std::mutex> lk(g_trMtx);
        const std::size_t from = g_trPts.size() > kCursorMaxPts ? g_trPts.size() - kCursorMaxPts : 0;
        in.pts.assign(g_trPts.begin() + static_cast<std::ptrdiff_t>(from), g_trPts.end());
    }
    return in;
}

// The service hands a goto out again when the cursor post repeats; the same point again soon after
// the one acted on is that repeat, and acting on it would take the camera from the user.
constexpr long long kGotoRepeatS = 10;

void readCursorAnswer(NetWorkerState& st, const std::string& body)
{
    const json a = parseAnswer(body);
    if (!a.is_object())
        throw std::runtime_error("the cursor answer is not an object");
    g_ftgEdWanted.store(jsonBool(a, "wanted", false));
    auto go = a.find("goto");
    // A missing or short goto is not an error. Only non-numeric values throw, which the caller
    // reports as a malformed answer.
    if (go == a.end() || !go->is_array() || go->size() < 2)
        return;
    if (!(*go)[0].is_number() || !(*go)[1].is_number())
        throw std::runtime_error("a goto that is not two numbers");
    const double lat = (*go)[0].get<double>(), lon = (*go)[1].get<double>();
    if (!onEarth(lat, lon, false)) {
        logAt(LOG_INFO, "editor cursor: a goto off the earth was refused");
        return;
    }
    const long long now = static_cast<long long>(wallNow());
    // Example: a goto to (51.5, -0.1) taken at t=100 is ignored again at t=105. At t=110 it is
    // taken again, since 10 is not below kGotoRepeatS.
    if (st.gotoTaken && lat == st.gotoLat && lon == st.gotoLon && now - st.gotoAt < kGotoRepeatS)
        return;
    st.gotoTaken = true;
    st.gotoLat = lat;
    st.gotoLon = lon;
    st.gotoAt = now;
    // The point is stored before the flag is raised, so a reader that sees g_edGotoPend finds the
    // new point already in place.
    g_edGotoLat.store(lat);
    g_edGotoLon.store(lon);
    g_edGotoPend.store(true);
}

void readNetDraft(const std::string& body)
{
    const json d = parseAnswer(body);
    if (!d.is_object())
        throw std::runtime_error("the taxi-network draft is not an object");
    auto seqIt = d.find("seq");
    // A draft without "seq" empties the mirror once. Later drafts without "seq" return here while
    // g_draftSeqSrv stays 0.
    if (seqIt == d.end()) {
        if (g_draftSeqSrv.load() == 0)
            return;
        publishDraftStrings({});
        g_draftSeqSrv.store(0);  // the draft without a sequence empties the mirror once
        return;
    }
    const int seq = jsonWhole(d, "seq");
    // An unchanged seq skips all parsing. A seq of 0 or below publishes an empty set of strings.
    if (seq == g_draftSeqSrv.load())
        return;
    std::vector<NetFtgStr> strs;
    std::size_t offEarth = 0;
    if (seq >= 1)
        strs = netDraftStrings(d, &offEarth);
    if (offEarth)
        logAt(LOG_INFO, "FTG editor: the draft's " + std::to_string(offEarth) + " points off the earth were left out");
    publishDraftStrings(std::move(strs));
    g_draftSeqSrv.store(seq);
}

void fetchNetDraft(NetWorkerState& st, const std::string& icao, bool* cycleOk)
{
    std::string body;
    // Overwrites *cycleOk with this fetch's outcome, replacing the cursor post's.
    const bool ok = g_netTransport.get(apiHost(), g_serverPort, ep::ftgNetDraft(icao), &body, "");
    *cycleOk = ok;
    if (!ok) {
        noteLink(st, false, transportFailure(0));
        return;
    }
    // If readNetDraft throws, g_draftSeqSrv keeps its old value, so the same draft is read again
    // next cycle.
    try {
        readNetDraft(body);
        noteLink(st, true, std::string());
    } catch (const std::exception& e) {
        noteLink(st, false, std::string("malformed answer (") + e.what() + ")");
    }
}

// The editor ended the pairing: contribution mode ends and the draft's values are dropped.
void endedByEditor(NetWorkerState& st)
{
    g_contribMode.store(false);
    st.netIcao.clear();
    st.docSig.clear();
    st.draftSig.clear();
    {
        // The codes and lists are cleared under g_netMtx, the lock serveEditorLink takes to read
        // the codes.
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_contribCode.clear();  // the code of an ended pairing opens nothing any more
        g_netIhp.clear();
        g_netInop.clear();
        g_haveNetIhp = true;
    }
    g_netSlotsSet.store(true);
    g_netDirty.store(true);
    if (g_hideFixtures.load() != 0)
        g_edRelayWanted.store(true);
    // Only when the taxi-network editor is off do the trace, its points and that editor's code and
    // airport go. With it on, that pairing carries on.
    if (!g_ftgEdMode.load()) {
        g_trOn.store(false);
        {
            std::lock_guard<std::mutex> lk(g_trMtx);
            g_trPts.clear();
        }
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_ftgEdCode.clear();
        g_ftgEdIcao.clear();
    }
    g_edMarkersWanted.store(true);  // the node arrows of the ended pairing go
}

void takeDraftMode(const json& d)
{
    auto seqIt = d.find("modeSeq");
    // A missing or non-integer "modeSeq" leaves the mode as it is.
    if (seqIt == d.end() || !seqIt->is_number_integer())
        return;
    // A mode chosen in the panel since this cycle's post is newer than the draft's (the echo of
    // an earlier post): it stays, and the next cycle posts it.
    if (g_authorPush.load())
        return;
    const int seq = wholeOf(*seqIt);
    // Example: after modeSeq 4 is taken, another draft with 4 is skipped. After pushAuthoringMode
    // stored -1, the next seq is taken whatever its value.
    if (seq == g_authorSeq.load())
        return;
    const int mode = modeOf(jsonText(d, "mode", "bar"));
    g_authorSeq.store(seq);  // only once the draft's mode was read: a bad one leaves the sequence open
    if (mode == g_authorMode.load())
        return;
    g_authorMode.store(mode);
    // A switch to bar while tracing stops the trace through the job queue.
    if (mode == 0 && g_trOn.load())
        enqueue(trStop);
    g_edMarkersWanted.store(true);
    SLM_LOG(LOG_DEBUG, std::string("authoring mode: ") + kModeLogNames[mode]);
}

void takeDraftFocus(NetWorkerState& st, const json& d)
{
    auto f = d.find("focus");
    if (f == d.end() || !f->is_object())
        return;
    long long fseq = 0;
    // A focus without "seq" counts as seq 0.
    if (auto s = f->find("seq"); s != f->end()) {
        if (!s->is_number())
            throw std::runtime_error("type error: \"focus.seq\" must be a number");
        fseq = whole64Of(*s);
    }
    if (fseq == st.lastFocusSeq)
        return;
    const std::string id = jsonText(*f, "id");
    const bool ll = f->contains("lat") && f->contains("lon");
    const double lat = ll ? jsonNumber(*f, "lat") : 0.0, lon = ll ? jsonNumber(*f, "lon") : 0.0;
    if (ll && !onEarth(lat, lon, false)) {
        logAt(LOG_INFO, "contribution draft: a focus off the earth was refused");
    } else if (ll || !id.empty()) {
        storeFocusRequest(id, ll, lat, lon);
    }
    // The seq is recorded even when the focus was refused or had neither id nor position, so that
    // focus is not looked at again.
    st.lastFocusSeq = fseq;
}

void readContribDraft(NetWorkerState& st, const std::string& body, bool* contribActive)
{
    const json d = parseAnswer(body);
    // A stop raised during parsing drops the answer before any state changes.
    if (g_netStop.load())
        return;
    if (!d.is_object())
        throw std::runtime_error("the contribution draft is not an object");
    if (!jsonBool(d, "paired", false)) {
        *contribActive = false;
        return;
    }
    if (jsonBool(d, "ended", false)) {
        endedByEditor(st);
        *contribActive = false;
        return;
    }
    // The signature is written into st.sig. A false return means the stop flag rose, and the rest
    // of the draft is left unread.
    if (!draftGeometrySig(d, &st.sig))
        return;  // stopped
    const std::string& sig = st.sig;
    // Example: after a local edit at t=100, a changed draft at t=103 is skipped and draftSig keeps
    // its old value. The same draft is then taken from t=104, since 4 > kEditEchoGuardS.
    if (sig != st.draftSig && wallNow() - g_lastEditEpoch.load() > kEditEchoGuardS) {
        readGeometry(d);
        st.draftSig = sig;
    }
    takeDraftMode(d);
    if (auto s = d.find("status"); s != d.end() && s->is_object())
        readStatus(*s);
    readIhp(d);
    readThlLen(d);
    readLeadPlan(d, g_vatsimConn.load() || g_forceConn.load() || g_contribMode.load());
    takeDraftFocus(st, d);
}
}  // namespace

std::string cursorBody(const CursorInputs& in)
{
    json b;
    b["callsign"] = in.code;
    b["trace"] = in.trOn;
    // The edit camera's position wins over the aircraft's. With neither, the body has no lat, lon
    // or hdg.
    if (in.camOn || in.havePos) {
        b["lat"] = in.camOn ? in.camLat : in.acLat;
        b["lon"] = in.camOn ? in.camLon : in.acLon;
        b["hdg"] = in.camOn ? in.camHdg : in.acHdg;
    }
    // A single point is not sent. The cap is applied again here, so any caller sends at most the
    // last kCursorMaxPts points.
    if (in.trOn && in.pts.size() >= 2) {
        json pts = json::array();
        const std::size_t from = in.pts.size() > kCursorMaxPts ? in.pts.size() - kCursorMaxPts : 0;
        for (std::size_t i = from; i < in.pts.size(); ++i)
            pts.push_back(json::array({in.pts[i].lat, in.pts[i].lon}));
        b["pts"] = std::move(pts);
    }
    return compactDump(b);
}

std::vector<NetFtgStr> netDraftStrings(const json& doc, std::size_t* offEarth)
{
    std::size_t off = 0;
    std::vector<NetFtgStr> out;
    auto nodesIt = doc.find("nodes");
    auto edgesIt = doc.find("edges");
    // If nodes or edges is missing or of the wrong type, the result is no strings and a count of
    // zero.
    if (nodesIt == doc.end() || !nodesIt->is_object() || edgesIt == doc.end() || !edgesIt->is_array()) {
        if (offEarth)
            *offEarth = 0;
        return out;
    }
    std::map<std::string, GeoPt> nodes;
    for (auto it = nodesIt->begin(); it != nodesIt->end(); ++it) {
        GeoPt p;
        // Nodes with a bad position are left out, and edges that reference them are then skipped
        // below.
        if (pairOf(it.value(), &p, &off))
            nodes[it.key()] = p;
    }
    std::set<long long> lit;
    auto litIt = doc.find("lit");
    // With a "lit" array, only edges whose index is listed make strings. Without one, every edge
    // except those with "rwy" true does.
    const bool haveLit = litIt != doc.end() && litIt->is_array();
    if (haveLit)
        for (const json& e : *litIt)
            if (e.is_number())
                lit.insert(whole64Of(e));
    long long index = -1;
    for (const json& e : *edgesIt) {
        // The index counts every edge, including skipped ones, so it matches the positions listed
        // in "lit".
        ++index;
        if (out.size() >= kFtgMaxStrings)
            break;
        if (!e.is_object())
            continue;
        if (haveLit ? lit.count(index) == 0 : jsonBool(e, "rwy", false))
            continue;
        auto a = e.find("a"), b = e.find("b");
        if (a == e.end() || b == e.end() || !a->is_string() || !b->is_string())
            continue;
        auto na = nodes.find(a->get<std::string>()), nb = nodes.find(b->get<std::string>());
        if (na == nodes.end() || nb == nodes.end())
            continue;
        NetFtgStr s;
        s.pts.push_back(na->second);
        if (auto sh = e.find("shape"); sh != e.end() && sh->is_array())
            for (const json& p : *sh) {
                GeoPt q;
                // size + 1 < kFtgMaxStrPts keeps room for node b, so a string has at most
                // kFtgMaxStrPts points. Shape points past that are dropped and never checked or
                // counted.
                if (s.pts.size() + 1 < kFtgMaxStrPts && pairOf(p, &q, &off))
                    s.pts.push_back(q);
            }
        s.pts.push_back(nb->second);
        out.push_back(std::move(s));
    }
    if (offEarth)
        *offEarth = off;
    return out;
}

bool draftGeometrySig(const json& doc, std::string* out)
{
    return compactDumpsOf(doc, {"holds", "rel", "relAnchors", "leadOn", "leadOut"}, out);
}

void serveEditorLink(NetWorkerState& st, const std::string& contribCode, bool* cycleOk)
{
    // With neither editor mode on, nothing is posted or fetched.
    if (!g_ftgEdMode.load() && !g_contribMode.load())
        return;
    std::string code, icao;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        code = g_ftgEdCode;
        icao = g_ftgEdIcao;
    }
    if (code.empty() || icao.empty())
        return;
    const std::string body = cursorBody(cursorInputs(code));
    // The mode push comes before the cursor post, so takeDraftMode's echo check sees g_authorPush
    // already cleared.
    pushAuthoringMode(st, contribCode);
    if (g_netStop.load())
        return;
    std::string answer;
    const bool ok = g_netTransport.post(apiHost(), g_serverPort, ep::kFtgCursor, body, &answer, "", nullptr);
    *cycleOk = ok;
    if (!ok) {
        noteLink(st, false, transportFailure(0));
    } else {
        try {
            readCursorAnswer(st, answer);
            noteLink(st, true, std::string());
        } catch (const std::exception& e) {
            noteLink(st, false, std::string("malformed answer (") + e.what() + ")");
        }
    }
    // The draft is fetched even after a failed cursor post, and its outcome then replaces
    // *cycleOk.
    if (g_ftgEdMode.load() && !g_netStop.load())
        fetchNetDraft(st, icao, cycleOk);
}

void fetchContribDraft(NetWorkerState& st, const std::string& contribCode, bool* contribActive, bool* cycleOk)
{
    // The answer goes into st.body, which readContribDraft then parses.
    const bool ok = g_netTransport.get(apiHost(), g_serverPort, ep::pluginDraft(contribCode), &st.body, "");
    *cycleOk = ok;
    if (!ok) {
        noteLink(st, false, transportFailure(0), true);
        return;
    }
    try {
        readContribDraft(st, st.body, contribActive);
        noteLink(st, true, std::string(), true);
    } catch (const std::exception& e) {
        *contribActive = false;
        noteLink(st, false, std::string("malformed answer (") + e.what() + ")", true);
    }
}

// Only this file's link state is reset. g_draftStrsPend is cleared under g_netMtx, as
// publishDraftStrings writes it.
void resetEditorLink()
{
    g_ftgEdWanted.store(false);
    g_authorMode.store(0);
    g_authorPush.store(false);
    g_authorSeq.store(0);
    g_draftSeqSrv.store(-1);
    g_edGotoLat.store(0.0);
    g_edGotoLon.store(0.0);
    g_edGotoPend.store(false);
    g_lastEditEpoch.store(0);
    g_draftDirty.store(false);
    g_edRelayWanted.store(false);
    g_edMarkersWanted.store(false);
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_draftStrsPend.clear();
}
