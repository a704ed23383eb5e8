// The nearest-airport document: full form by conditional GET, the live form (quick poll or long
// poll) with FULL and DELTA answers merged into the stored static part, and its hand-over.
#include "core/log.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "net/published.h"
#include "net/publishers.h"
#include "net/records.h"
#include "net/service.h"
#include "net/slots.h"
#include "net/taken_load.h"
#include "net/worker.h"

#include <exception>
#include <set>
#include <stdexcept>

using nlohmann::json;

namespace {
const char* const kStaticKeys[] = {"holds", "thl", "rel", "leadOn", "leadOut", "relAnchors", "offset"};
constexpr std::time_t kLiveWindowSec = 299;

const json* member(const json& obj, const char* key)
{
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// The revisions of a full document (a FULL live answer or the full form). Its static part is
// moved out of it once the document has been handled (keepStatic).
void takeRevisions(NetWorkerState& st, const json& doc, std::time_t now)
{
    std::string mapRev = jsonText(doc, "mapRev");
    const json* lr = member(doc, "liveRev");
    long long liveRev = lr ? whole64Of(*lr) : -1;
    st.nearMapRev = liveRev < 0 ? std::string() : mapRev;
    st.nearLiveRev = liveRev;
    st.nearFullAt = now;
    st.deltaKey.clear();  // a new static part: no DELTA has been merged with it yet
}

// Moves the static keys of a handled full document into the stored static part.
void keepStatic(NetWorkerState& st, json& doc)
{
    json stat = json::object();
    for (const char* k : kStaticKeys)
        if (auto it = doc.find(k); it != doc.end())
            stat[k] = std::move(*it);
    st.nearStatic = std::move(stat);
}

std::set<std::string> stringsOf(const json& doc, const char* key)
{
    std::set<std::string> out;
    if (const json* v = member(doc, key); v && v->is_array())
        for (const json& e : *v)
            if (e.is_string())
                out.insert(e.get<std::string>());
    return out;
}

// What decides a DELTA's merged geometry besides the stored static part: the map revision and
// the hidden and lead-off lists.
std::string deltaKeyOf(const json& ans)
{
    std::string key = jsonText(ans, "mapRev");
    for (const char* k : {"hidden", "leadOffIds"}) {
        key += '\x1e';
        for (const std::string& id : stringsOf(ans, k))
            key += id + '\x1f';
    }
    return key;
}

// Fills a DELTA answer from the stored static part.
void mergeDelta(const NetWorkerState& st, json& ans)
{
    std::set<std::string> hidden = stringsOf(ans, "hidden");
    std::set<std::string> leadOff = stringsOf(ans, "leadOffIds");
    ans.erase("hidden");
    ans.erase("leadOffIds");
    const json& s = st.nearStatic;
    const json none;
    auto stored = [&](const char* k) -> const json& {
        const json* v = member(s, k);
        return v ? *v : none;
    };
    ans["holds"] = s.contains("holds") ? stored("holds") : json::array();
    ans["thl"] = filterIds(stored("thl"), hidden);
    ans["rel"] = filterIds(stored("rel"), hidden);
    ans["leadOut"] = filterIds(stored("leadOut"), leadOff);
    for (const char* k : {"leadOn", "relAnchors", "offset"}) {
        if (s.contains(k))
            ans[k] = stored(k);
        else
            ans.erase(k);
    }
}

// One nearest document and how to complete it after its handling.
struct NearDoc {
    json doc;
    bool keepStatic = false;  // a full document: its static part is stored afterwards
    bool isDelta = false;     // a DELTA: its geometry signature is st.deltaSig
    bool unmerged = false;    // ... and its geometry was left out (it equals the last merged one)
};

// Takes a live answer: a FULL answer or a DELTA of our map revision. False: discarded.
bool takeLive(NetWorkerState& st, const std::string& body, std::time_t now, NearDoc* out, std::string* why)
{
    json ans = parseAnswer(body, why);
    if (ans.is_discarded())
        return false;
    if (!ans.is_object()) {
        *why = "malformed answer (not an object)";
        return false;
    }
    try {
        if (ans.contains("holds") && ans.contains("mapRev")) {
            takeRevisions(st, ans, now);
            out->keepStatic = true;
        } else if (ans.contains("liveRev") && jsonText(ans, "mapRev") == st.nearMapRev) {
            st.nearLiveRev = whole64Of(ans["liveRev"]);
            out->isDelta = true;
            std::string key = deltaKeyOf(ans);
            if (!st.deltaKey.empty() && key == st.deltaKey) {
                out->unmerged = true;  // an idle DELTA: no copy and no dumps of the stored geometry
            } else {
                mergeDelta(st, ans);
                if (g_netStop.load() || !geometrySig(ans, &st.deltaSig)) {
                    st.deltaKey.clear();  // the signature is incomplete
                    *why = "stopped";
                    return false;
                }
                st.deltaKey = std::move(key);
            }
        } else {
            *why = "malformed answer (neither a full document nor a DELTA of our map revision)";
            return false;
        }
    } catch (const std::exception& e) {
        *why = std::string("malformed answer (") + e.what() + ")";
        return false;
    }
    out->doc = std::move(ans);
    return true;
}

bool liveUsable(const NetWorkerState& st, std::time_t now)
{
    return !st.nearMapRev.empty() && st.nearLiveRev >= 0 && !st.nearStatic.is_null() &&
           now - st.nearFullAt <= kLiveWindowSec;
}

bool quickPoll()
{
    int sess = g_ftgSess.load();
    if (sess == 1 || sess == 2)
        return true;
    std::lock_guard<std::mutex> lk(g_netMtx);
    return !g_postQueue.empty();
}

void forgetCache(NetWorkerState& st)
{
    st.nearCondKey.clear();
    st.nearEtag.clear();
    st.nearCacheBody.clear();
    st.nearCacheBody.shrink_to_fit();
}

// The full form by conditional GET. A 2xx counts only when its body is a JSON object; a 304
// counts only when our ETag was sent and brings back the cached document. The cache keeps the
// answer's text (bounded by the client), parsed again on a 304, rather than a second copy of
// the parsed document.
bool fetchFull(NetWorkerState& st, const std::string& path, std::time_t now, NearDoc* out, std::string* why)
{
    const std::string key = apiHost() + ":" + std::to_string(g_serverPort);
    const bool sendEtag = st.nearCondKey == key && !st.nearEtag.empty() && !st.nearCacheBody.empty();
    std::string etag;
    int status = 0;
    bool ok = g_netTransport.getCond(apiHost(), g_serverPort, path, &st.body, "",
                                     sendEtag ? st.nearEtag : std::string(), &status, &etag, nullptr, nullptr);
    if (ok) {
        json fresh = parseAnswer(st.body, why);
        if (fresh.is_discarded() || !fresh.is_object()) {
            if (!fresh.is_discarded())
                *why = "malformed answer (not an object)";
            forgetCache(st);
            return false;
        }
        if (!etag.empty()) {
            st.nearCondKey = key;
            st.nearEtag = etag;
            st.nearCacheBody.swap(st.body);  // both keep their memory
        } else {
            forgetCache(st);
        }
        out->doc = std::move(fresh);
    } else if (status == 304 && sendEtag) {
        out->doc = parseAnswer(st.nearCacheBody, why);  // it parsed as an object when it was stored
        if (out->doc.is_discarded())
            return false;  // stopped
    } else {
        *why = transportFailure(status);
        forgetCache(st);
        return false;
    }
    const json& doc = out->doc;
    if (doc.contains("mapRev") && doc.contains("liveRev") && doc.contains("holds")) {
        try {
            takeRevisions(st, doc, now);
            out->keepStatic = true;
        } catch (const std::exception&) {
            st.nearMapRev.clear();
            st.nearLiveRev = -1;
        }
    }
    return true;
}

bool fastPollOf(const json& doc)
{
    const json* len = member(doc, "thlLen");
    if (len && len->is_object() && !len->empty())
        return true;
    const json* status = member(doc, "status");
    if (!status || !status->is_object())
        return false;
    for (auto it = status->begin(); it != status->end(); ++it)
        if (it.key().compare(0, 4, "REL-") == 0 && it.value().is_boolean() && it.value().get<bool>())
            return true;
    return false;
}

std::string controllersOf(const json& doc)
{
    std::string out;
    const json* c = member(doc, "controllers");
    if (!c || !c->is_array())
        return out;
    for (const json& e : *c) {
        if (!e.is_string())
            throw std::runtime_error("type error: \"controllers\" element must be a string");
        if (!out.empty())
            out += ", ";
        out += e.get<std::string>();
    }
    return out;
}

// The vACC rule of the "ftg" object: the direct line when it turns on or off, or "" for none.
// Under g_netMtx.
std::string ownOnlyLine(const json& doc, const std::string& icao)
{
    bool ownOnly = false;
    if (const json* ftg = member(doc, "ftg"); ftg && ftg->is_object())
        if (const json* o = member(*ftg, "ownOnly"); o && o->is_boolean())
            ownOnly = o->get<bool>();
    if (ownOnly && !g_netFtgOwnOnly) {
        g_netFtgOwnOnly = true;
        g_netFtgOwnOnlyAt = icao;
        return "Stoplume: FTG @ " + icao + ": own route only under my session (vACC rule)\n";
    }
    if (!ownOnly && g_netFtgOwnOnly) {
        std::string line;
        if (g_netFtgOwnOnlyAt == icao)
            line = "Stoplume: FTG @ " + icao + ": vACC rule lifted, the toggle decides\n";
        g_netFtgOwnOnly = false;
        g_netFtgOwnOnlyAt.clear();
        return line;
    }
    return std::string();
}
}  // namespace

void dropFollowedAirport(NetWorkerState& st)
{
    if (st.netIcao.empty())
        return;
    st.netIcao.clear();
    st.docSig.clear();
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_netClear = true;
    }
    g_netSlotsSet.store(true);
}

bool geometrySig(const json& doc, std::string* out)
{
    return compactDumpsOf(doc, {"holds", "thl", "rel", "leadOn", "leadOut"}, out);
}

bool processNearestDoc(NetWorkerState& st, json& doc, const std::string* knownSig, bool unmerged)
{
    // airport: empty names none; anything but a plain code makes the answer malformed
    std::string icao = jsonText(doc, "icao");
    if (icao.empty()) {
        dropFollowedAirport(st);
        return false;
    }
    if (!validIcao(icao))
        throw std::runtime_error("invalid airport code from the service");
    detectScenery(icao);
    if (g_needPublishersFetch.exchange(false))
        fetchPublisherList(icao);
    if (g_netStop.load())
        return false;
    // A published map replaces members of the whole document: a DELTA gets its stored part first,
    // and the kept signature of the plain document no longer describes it.
    std::string publisher;
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        publisher = g_scenerypublisher;
    }
    if (unmerged && !publisher.empty()) {
        mergeDelta(st, doc);
        unmerged = false;
    }
    json mappedDoc;
    const bool mapped = applyPublishedMap(st, icao, publisher, doc, &mappedDoc);
    json& d = mapped ? mappedDoc : doc;
    if (g_netStop.load())
        return false;
    // geometry, only when it or the airport changed; handed over with its airport
    const std::string* sig = knownSig && !mapped ? knownSig : &st.sig;
    if (sig == &st.sig && !geometrySig(d, &st.sig))
        return false;
    if (icao != st.netIcao || *sig != st.docSig) {
        if (unmerged)
            mergeDelta(st, doc);
        if (g_netStop.load())
            return false;
        NetGeometry geo = parseGeometry(d);
        // the launcher's runs of the airport come with its holds, so that they are attributed to them
        std::vector<ftg::TakenRec> taken = takenLoadRuns(g_pdirNet, icao);
        if (g_netStop.load())
            return false;
        publishGeometry(std::move(geo), &icao, &taken);
        st.netIcao = icao;
        st.docSig = *sig;
    }
    if (g_netStop.load())
        return false;
    // states, on every document
    if (const json* status = member(d, "status"); status && status->is_object())
        readStatus(*status);
    readIhp(d);
    readThlLen(d);
    readLeadPlan(d, g_vatsimConn.load() || g_forceConn.load() || g_contribMode.load());
    auto leadCut = parseWholeTable(d, "leadCut");
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_netLeadCut = std::move(leadCut);
        g_haveNetLeadCut = true;
    }
    g_netSlotsSet.store(true);
    g_netDirty.exchange(true);
    if (g_netStop.load())
        return false;
    const bool fastPoll = fastPollOf(d);
    // controllers, unmanaged bars and the FTG flags
    std::string controllers = controllersOf(d);
    std::vector<std::string> unmanaged;
    const json* um = member(d, "unmanaged");
    const bool unmanagedKey = um && um->is_array();
    if (unmanagedKey)
        for (const json& e : *um)
            if (e.is_string())
                unmanaged.push_back(e.get<std::string>());
    g_ftgCapable.store(jsonBool(d, "ftgAvail", false));
    std::string callsign;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        callsign = g_callsign;
    }
    NetFtgData ftg = readFtgObject(d, callsign);
    std::string line;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_netControllers = std::move(controllers);
        g_netUnmanaged = std::move(unmanaged);
        g_netUnmanagedKey = unmanagedKey;
        g_haveNetControllers = true;
        storeFtgDataLocked(std::move(ftg));
        line = ownOnlyLine(d, icao);
    }
    g_netSlotsSet.store(true);
    g_netDirty.exchange(true);
    if (!line.empty())
        logRaw(line);
    return fastPoll;
}

bool fetchNearest(NetWorkerState& st, std::time_t now, bool* fastPoll)
{
    *fastPoll = false;
    const std::string path = ep::nearest(g_acLat.load(), g_acLon.load());
    NearDoc nd;
    std::string why;
    bool have = false;
    if (liveUsable(st, now)) {
        const std::string live = ep::nearestLive(path, urlEncode(st.nearMapRev));
        bool ok = quickPoll()
                      ? g_netTransport.get(apiHost(), g_serverPort, live, &st.body, "")
                      : g_netTransport.getSlow(apiHost(), g_serverPort, ep::nearestLongPoll(live, st.nearLiveRev),
                                               &st.body, ep::kLongPollTimeoutSec);
        if (!ok)
            why = transportFailure(0);
        have = ok && takeLive(st, st.body, now, &nd, &why);
        if (!have) {
            st.nearLiveRev = -1;
            st.nearMapRev.clear();
            nd = NearDoc{};
        }
    }
    if (!have && (g_netStop.load() || !fetchFull(st, path, now, &nd, &why))) {
        noteLink(st, false, why, true);
        return false;
    }
    if (g_netStop.load())
        return false;  // the document is not handled: the worker ends
    try {
        *fastPoll = processNearestDoc(st, nd.doc, nd.isDelta ? &st.deltaSig : nullptr, nd.unmerged);
        noteLink(st, true, std::string(), true);
    } catch (const std::exception& e) {
        SLM_LOG(LOG_DEBUG, std::string("nearest airport document dropped: ") + e.what());
        noteLink(st, false, std::string("malformed answer (") + e.what() + ")", true);
    }
    if (nd.keepStatic && !g_netStop.load())
        keepStatic(st, nd.doc);
    return true;
}
