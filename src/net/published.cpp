// The scenery publishers' data on the service: the publisher list, the published map that replaces
// the nearest document's geometry, the document's "ftg" object and the published FTG network.
#include "net/published.h"

#include "core/geo.h"
#include "core/log.h"
#include "core/net_dirty.h"
#include "core/paths.h"
#include "core/settings.h"
#include "net/publishers.h"
#include "net/service.h"
#include "net/slots.h"

#include <climits>
#include <exception>
#include <stdexcept>

using nlohmann::json;

namespace {
// The members a served published map brings, in the order they replace the document's.
const char* const kPublishedKeys[] = {"rel", "unmanaged", "ihp", "inop", "leadOn", "leadOut", "leadPlan", "leadCut"};
// Publisher names taken from one list: at most this many, each 1 to 128 bytes without control
// characters (they reach the panel, a URL and publishers.json).
constexpr std::size_t kMaxPublishers = 256;
constexpr std::size_t kMaxPublisherLen = 128;
// The check below skips while now - ftgLastTryAt <= 19, so a try at t=100 blocks t=119 and lets
// t=120 through, which gives one try per 20 s for the same airport.
constexpr std::time_t kFtgRetrySec = 19;  // the same airport at most every 20 s

// Null both for a value that is not an object and for a missing key; the pointer points into obj
// and lives only as long as obj.
const json* member(const json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// The bytes are compared as unsigned, so bytes of 0x80 and above pass and UTF-8 names are kept;
// only C0 control bytes and DEL are refused.
bool plainName(const std::string& s)
{
    if (s.empty() || s.size() > kMaxPublisherLen)
        return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// A member of the "ftg" object when it has the wanted type, else null.
const json* ftgMember(const json* ftg, const char* key, bool (json::*is)() const noexcept)
{
    const json* v = ftg ? member(*ftg, key) : nullptr;
    // The pointer-to-member picks the type test (is_array, is_object, is_string), so a member of
    // the wrong type reads as absent rather than throwing.
    return v && (v->*is)() ? v : nullptr;
}

// A null arr gives an empty list; one non-string element throws for the whole member instead of
// being skipped.
std::vector<std::string> strictStrings(const json* arr, const char* key)
{
    std::vector<std::string> out;
    if (!arr)
        return out;
    for (const json& e : *arr) {
        if (!e.is_string())
            throw std::runtime_error(std::string("type error: \"ftg\".\"") + key + "\" element must be a string");
        out.push_back(e.get<std::string>());
    }
    return out;
}

// The string id of a "greens" member name: its leading decimal digits (saturating), 0 without any.
int leadingNumber(const std::string& name)
{
    // Digits stop at the first non-digit: "12a" gives 12, "abc" gives 0. The bound is checked
    // after each digit while v is still at most INT_MAX, so v * 10 never overflows long long, and
    // "99999999999" gives INT_MAX.
    long long v = 0;
    for (char c : name) {
        if (c < '0' || c > '9')
            break;
        v = v * 10 + (c - '0');
        if (v > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(v);
}

// [lat, lon, ...] with two numbers, checked to lie on the earth; false for an element with fewer
// than two members (skipped). Throws on a type error or a point off the earth.
bool netPoint(const json& e, NetPt* out)
{
    // Members past the first two are ignored, so [lat, lon, alt] reads as a point.
    if (!e.is_array() || e.size() < 2)
        return false;
    if (!e[0].is_number() || !e[1].is_number())
        throw std::runtime_error("type error: a point must be two numbers");
    const double lat = e[0].get<double>(), lon = e[1].get<double>();
    if (!onEarth(lat, lon))
        throw std::runtime_error("a point off the earth");
    *out = NetPt{lat, lon};
    return true;
}

// An empty pubKey or pubEtag makes the next fetchPublished send no etag.
void forgetPublished(NetWorkerState& st)
{
    st.pubKey.clear();
    st.pubEtag.clear();
    st.pubCache = json();
}

// The published map answer for publisher at icao (fresh, or the stored one on a 304); null when
// none came.
json fetchPublished(NetWorkerState& st, const std::string& icao, const std::string& publisher)
{
    const std::string path = ep::published(icao, publisher);
    // Host and port are part of the key, so a cached etag is only reused against the same server
    // and path.
    const std::string key = apiHost() + ":" + std::to_string(g_serverPort) + path;
    // The etag goes out only when all three parts of the cache are there; a 304 is useless without
    // a stored answer to return.
    const bool sendEtag = st.pubKey == key && !st.pubEtag.empty() && !st.pubCache.is_null();
    std::string body, etag;
    int status = 0;
    const bool ok = g_netTransport.getCond(apiHost(), g_serverPort, path, &body, "",
                                           sendEtag ? st.pubEtag : std::string(), &status, &etag, nullptr, nullptr);
    // On a fresh answer the old cache goes first and is refilled only when the body parsed and the
    // server sent an etag.
    if (ok) {
        json ans = parseAnswer(body);
        forgetPublished(st);
        if (ans.is_discarded())
            return json();
        if (!etag.empty()) {
            st.pubKey = key;
            st.pubEtag = etag;
            st.pubCache = ans;
        }
        return ans;
    }
    // A 304 counts only when an etag was actually sent; any other failure drops the cache so the
    // next request is unconditional.
    if (status == 304 && sendEtag)
        return st.pubCache;
    forgetPublished(st);
    return json();
}

// The document with the published map's members in place of its own; throws when a member the
// readers take strictly fails its type rules.
json mergedWithMap(const json& doc, const json& map)
{
    // map["holds"] on a const json needs the key to exist; applyPublishedMap checks
    // contains("holds") before calling.
    json merged = doc;
    merged["holds"] = map["holds"];
    // A key the map lacks is erased from the copy, so none of the document's own members listed in
    // kPublishedKeys survive beside the published ones.
    for (const char* k : kPublishedKeys) {
        if (const json* v = member(map, k))
            merged[k] = *v;
        else
            merged.erase(k);
    }
    // These parsers validate the merged document and throw on a type fault, so the caller receives
    // either a fully checked merge or an exception.
    parseGeometry(merged);
    parseIhp(merged);
    parseLeadPlan(merged, true);
    parseWholeTable(merged, "leadCut");
    return merged;
}

void logMapSource(NetWorkerState& st, const std::string& icao, const std::string& publisher, bool served)
{
    // With no publisher the served flag is left out of the tag, so "EDDF:default" stays one
    // source; "EDDF|Foo:map" and "EDDF|Foo:none" differ, so each switch is logged once.
    const std::string tag = publisher.empty() ? icao + ":default" : icao + "|" + publisher + (served ? ":map" : ":none");
    if (tag == st.lastServed)
        return;
    st.lastServed = tag;
    if (publisher.empty())
        logAt(LOG_INFO, "map source [" + icao + "]: default (gateway)");
    else if (served)
        logAt(LOG_INFO, "map source [" + icao + "]: publisher \"" + publisher + "\" - serving its published map");
    else
        logAt(LOG_INFO, "map source [" + icao + "]: publisher \"" + publisher + "\" has no published map yet - using default");
}
}  // namespace

void fetchPublisherList(const std::string& icao)
{
    std::string body;
    // A failed GET keeps the earlier g_knownPublishers; a body that does not parse yields an empty
    // list that replaces it.
    if (!g_netTransport.get(apiHost(), g_serverPort, ep::publishers(icao), &body, ""))
        return;
    std::vector<std::string> list;
    const json ans = parseAnswer(body);
    if (const json* arr = member(ans, "publishers"); arr && arr->is_array())
        for (const json& e : *arr)
            if (e.is_string() && plainName(e.get<std::string>()) && list.size() < kMaxPublishers)
                list.push_back(e.get<std::string>());
    bool chose = false;
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        g_knownPublishers = list;
        // A guess is made only when no publisher is chosen, a custom pack serves the airport and
        // the map has no entry for its key. Names are compared case-insensitively with the pack's
        // derived name; the loop does not stop, so when several match, the last one is kept.
        if (g_scenerypublisher.empty() && !g_scenerySig.empty() && !g_publisherMap.count(g_publisherKey)) {
            const std::string guess = normLower(derivePublisher(g_scenerySig));
            for (const std::string& p : list) {
                if (normLower(p) != guess)
                    continue;
                g_scenerypublisher = p;
                // Without a publisher key the choice holds for this detection only and nothing is
                // saved.
                if (!g_publisherKey.empty()) {
                    g_publisherMap[g_publisherKey] = p;
                    chose = true;
                }
            }
        }
    }
    // The flag is set after the lock is released; the flight loop saves the map.
    if (chose)
        g_pubDirty.store(true);
}

bool applyPublishedMap(NetWorkerState& st, const std::string& icao, const std::string& publisher, const json& doc,
                       json* mapped)
{
    bool served = false;
    if (!publisher.empty()) {
        // The fetch runs on every call; the etag cache keeps repeated calls for the same airport
        // and publisher cheap.
        const json map = fetchPublished(st, icao, publisher);
        const json* matched = member(map, "matched");
        // matched must be the boolean true; a missing or non-boolean matched, or a missing
        // "holds", leaves the default map.
        if (matched && matched->is_boolean() && matched->get<bool>() && map.contains("holds")) {
            try {
                *mapped = mergedWithMap(doc, map);
                served = true;
            } catch (const std::exception& e) {
                SLM_LOG(LOG_DEBUG, "published map of " + icao + " not used: " + e.what());
            }
        }
    }
    // Called on every path, including an empty publisher, so changes back to the default source
    // are logged too.
    logMapSource(st, icao, publisher, served);
    return served;
}

namespace {
// What the last document's "ftg" object had beyond the bounds, said once while it stays the same
// (network thread only).
std::string s_ftgLeftOut;

void logFtgLeftOut(std::size_t greens, std::size_t routes, std::size_t longRoutes)
{
    // An empty text when nothing is left out still replaces s_ftgLeftOut, so an overflow that goes
    // away and comes back is logged again.
    std::string text;
    if (greens || routes || longRoutes)
        text = "FTG: the service's data is beyond bounds - left out " + std::to_string(greens) +
               " greens entr(ies) over " + std::to_string(kFtgMaxGreens) + ", " + std::to_string(routes) +
               " route(s) over " + std::to_string(kFtgMaxRoutes) + ", and the ids past " +
               std::to_string(kFtgMaxRouteIds) + " of " + std::to_string(longRoutes) + " route(s)";
    if (text == s_ftgLeftOut)
        return;
    s_ftgLeftOut = text;
    if (!text.empty())
        logAt(LOG_INFO, text);
}
}  // namespace

NetFtgData readFtgObject(const json& doc, const std::string& callsign)
{
    NetFtgData d;
    const json* ftg = member(doc, "ftg");
    // An "ftg" of the wrong type is treated as absent, giving empty members.
    if (ftg && !ftg->is_object())
        ftg = nullptr;
    d.requests = strictStrings(ftgMember(ftg, "requests", &json::is_array), "requests");
    d.active = strictStrings(ftgMember(ftg, "active", &json::is_array), "active");
    std::size_t greensOut = 0, routesOut = 0, longRoutes = 0;
    if (const json* g = ftgMember(ftg, "greens", &json::is_object))
        for (auto it = g->begin(); it != g->end(); ++it) {
            // Non-boolean values are skipped and not counted as left out.
            if (!it.value().is_boolean())
                continue;
            if (d.greens.size() >= kFtgMaxGreens) {
                ++greensOut;
                continue;
            }
            // Names sharing leading digits collapse onto one id: "12a" and "12b" both write id 12,
            // the later one wins.
            d.greens[leadingNumber(it.key())] = it.value().get<bool>();
        }
    if (const json* r = ftgMember(ftg, "rev", &json::is_string))
        d.rev = r->get<std::string>();
    if (const json* rb = ftgMember(ftg, "reqBy", &json::is_object))
        if (const json* mine = member(*rb, callsign.c_str()); mine && mine->is_string())
            d.reqBy = mine->get<std::string>();
    if (const json* routes = ftgMember(ftg, "routes", &json::is_object))
        for (auto it = routes->begin(); it != routes->end(); ++it) {
            if (!it.value().is_array())
                continue;
            std::vector<int> ids;
            for (const json& e : it.value())
                if (e.is_number_integer() && ids.size() <= kFtgMaxRouteIds)
                    ids.push_back(wholeOf(e));
            if (ids.size() > kFtgMaxRouteIds) {
                ids.resize(kFtgMaxRouteIds);  // the route as far as it is drawn
                ++longRoutes;
            }
            // A route with no usable ids is dropped and not counted.
            if (ids.empty())
                continue;
            // the pilot's own route always stays
            if (d.routes.size() >= kFtgMaxRoutes && it.key() != callsign) {
                ++routesOut;
                continue;
            }
            d.routes[it.key()] = std::move(ids);
        }
    if (auto own = d.routes.find(callsign); own != d.routes.end())
        d.route = own->second;
    if (const json* w = ftgMember(ftg, "windows", &json::is_object))
        for (auto it = w->begin(); it != w->end(); ++it) {
            const json& v = it.value();
            // Non-arrays and arrays shorter than two are skipped silently; only a long enough
            // array with non-numbers throws.
            if (!v.is_array() || v.size() < 2)
                continue;
            if (!v[0].is_number() || !v[1].is_number())
                throw std::runtime_error("type error: an \"ftg\".\"windows\" entry must start with two numbers");
            d.windows[it.key()] = {v[0].get<double>(), v[1].get<double>()};
        }
    if (const json* e = ftgMember(ftg, "ends", &json::is_object))
        for (auto it = e->begin(); it != e->end(); ++it)
            if (it.value().is_number())
                d.ends[it.key()] = it.value().get<double>();
    if (const json* hb = ftgMember(ftg, "holdBars", &json::is_object))
        for (auto it = hb->begin(); it != hb->end(); ++it)
            if (it.value().is_string())
                d.holdBars[it.key()] = it.value().get<std::string>();
    // Reached only when nothing threw, so a refused object logs nothing here.
    logFtgLeftOut(greensOut, routesOut, longRoutes);
    return d;
}

std::vector<NetFtgStr> parseFtgNetwork(const json& answer, std::size_t* tooMany)
{
    *tooMany = 0;
    std::map<std::string, NetPt> nodes;
    // Nodes are keyed by name; a later duplicate key replaces an earlier one.
    if (const json* n = member(answer, "nodes"); n && n->is_object())
        for (auto it = n->begin(); it != n->end(); ++it) {
            NetPt p;
            if (netPoint(it.value(), &p))
                nodes[it.key()] = p;
        }
    std::vector<NetFtgStr> strs;
    const json* edges = member(answer, "edges");
    if (!edges || !edges->is_array())
        return strs;
    for (const json& e : *edges) {
        if (!e.is_object())
            throw std::runtime_error("type error: an edge must be an object");
        NetFtgStr s;
        s.name = jsonText(e, "name");
        // A missing "id" gives -1, which drops the edge below.
        s.id = e.contains("id") ? jsonWhole(e, "id") : -1;
        auto a = nodes.find(jsonText(e, "a"));
        auto b = nodes.find(jsonText(e, "b"));
        std::vector<NetPt> shape;
        // Shape points are checked before the edge is judged, so an off-earth point throws even in
        // an edge that is then dropped.
        if (const json* sh = member(e, "shape"); sh && sh->is_array())
            for (const json& p : *sh) {
                NetPt q;
                if (netPoint(p, &q))
                    shape.push_back(q);
            }
        // Edges with an unknown end node or no id are dropped without counting in *tooMany.
        if (a == nodes.end() || b == nodes.end() || s.id < 0)
            continue;
        // The two end nodes count toward the point cap: a shape of kFtgMaxStrPts - 1 points makes
        // kFtgMaxStrPts + 1 and is left out.
        if (strs.size() >= kFtgMaxStrings || shape.size() + 2 > kFtgMaxStrPts) {
            ++*tooMany;
            continue;
        }
        s.pts.reserve(shape.size() + 2);
        s.pts.push_back(a->second);
        s.pts.insert(s.pts.end(), shape.begin(), shape.end());
        s.pts.push_back(b->second);
        strs.push_back(std::move(s));
    }
    return strs;
}

void fetchFtgNetwork(NetWorkerState& st, std::time_t now)
{
    std::string want;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        want = g_ftgSrvWant;
    }
    if (!g_serverOn.load() || want.empty() || (want == st.ftgLastTry && now - st.ftgLastTryAt <= kFtgRetrySec))
        return;
    // The try is recorded before validation and fetch, so an invalid code or a failing request is
    // also retried no more than every 20 s.
    st.ftgLastTry = want;
    st.ftgLastTryAt = now;
    if (!validIcao(want))
        return;  // only checked codes may form a request path
    std::string publisher;
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        publisher = g_scenerypublisher;
    }
    std::string body;
    if (!g_netTransport.get(apiHost(), g_serverPort, ep::ftgNet(want, publisher), &body, ""))
        return;
    const json ans = parseAnswer(body);
    std::vector<NetFtgStr> strs;
    std::size_t tooMany = 0;
    std::string rev, geom;
    try {
        if (!ans.is_object())
            throw std::runtime_error("not an object");
        // A missing "available" counts as false; clearing g_ftgSrvWant stops further tries until
        // the FTG code asks again.
        if (!jsonBool(ans, "available", false)) {
            {
                std::lock_guard<std::mutex> lk(g_netMtx);
                g_ftgSrvNoPub = want;
                g_ftgSrvWant.clear();
                g_ftgSrvNoPubAt = now;
            }
            logAt(LOG_INFO, "FTG: no published taxi network for " + want + " - FTG unavailable");
            return;
        }
        strs = parseFtgNetwork(ans, &tooMany);
        rev = jsonText(ans, "pubRev");
        geom = jsonText(ans, "geom");
    } catch (const std::exception& e) {
        logAt(LOG_INFO, "FTG: bad /net payload for " + want);
        SLM_LOG(LOG_DEBUG, std::string("FTG: /net payload refused: ") + e.what());
        return;
    }
    if (tooMany > 0)
        logAt(LOG_INFO, "FTG: published network for " + want + ": " + std::to_string(tooMany) +
                            " edge(s) left out (more than " + std::to_string(kFtgMaxStrings) + " edges or " +
                            std::to_string(kFtgMaxStrPts) + " points in one edge)");
    // An empty network changes nothing handed over and also keeps g_ftgSrvWant for a later retry.
    if (strs.empty()) {
        logAt(LOG_INFO, "FTG: published network for " + want + " is empty");
        return;
    }
    // With no publisher this is always false; with one, it is true unless the service says the
    // geometry is in the publisher's own frame.
    const bool baseFrame = !publisher.empty() && geom != "publisher";
    const std::size_t n = strs.size();
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_ftgSrvIcao = want;
        g_ftgSrvStrs = std::move(strs);
        g_ftgSrvRev = rev;
        g_ftgSrvBaseFrame = baseFrame;
        g_ftgSrvWant.clear();
        g_ftgSrvNoPub.clear();
    }
    // Set after the lock is released, once every g_ftgSrv* value is in place.
    g_ftgSrvDirty.store(true);
    SLM_LOG(LOG_DEBUG, "FTG: fetched published network " + want + " (" + std::to_string(n) + " edges, rev " + rev + ")");
}
