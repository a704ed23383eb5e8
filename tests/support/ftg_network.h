// The largest stop-bar document the plug-in accepts and a published FTG network at its bounds,
// handed to the plug-in as the network worker hands them over (the frame benchmark and the
// frame-budget test).
#pragma once
#include "core/geo.h"
#include "ftg/greens.h"
#include "ftg/strings.h"
#include "net/published.h"
#include "net/records.h"
#include "net/slots.h"
#include "net/worker.h"
#include "xpsim.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace ftgnet {

constexpr double kLat0 = 50.0, kLon0 = 8.0;
constexpr int kLegs = int(kFtgMaxRouteIds);    // sawtooth legs, ids 0..999
constexpr int kStrings = int(kFtgMaxStrings);  // the network at its bound
constexpr int kRowLen = 100;                   // short strings per row
constexpr double kLegM = 100.0;

inline NetPt npt(double north, double east)
{
    const double d = xpsim::metresNorthToDegrees(1.0);
    return NetPt{kLat0 + north * d, kLon0 + east * d / std::cos(kLat0 * M_PI / 180.0)};
}

// `count` light points in a row east from (north, east), 3 m apart.
inline std::vector<NetRelL> rowOfLights(double north, double east, int count)
{
    std::vector<NetRelL> out;
    for (int k = 0; k < count; ++k) {
        const NetPt p = npt(north, east + 3 * k);
        out.push_back(NetRelL{p.lat, p.lon, 0.0, false});
    }
    return out;
}

// A document of icao with these holds and REL rows (no THL or lead-on rows), every row lit, handed
// over as the worker hands one over.
inline void publishHolds(const std::vector<NetHold>& holds, const std::vector<NetRel>& rel, const std::string& icao)
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_netHolds = holds;
    g_netThl.clear();
    g_netRel = rel;
    g_netLead.clear();
    g_haveNetHolds = g_haveNetThl = g_haveNetRel = g_haveNetLead = true;
    g_netNewIcao = icao;
    g_haveNetIcao = true;
    g_netStatus.clear();
    for (const NetHold& h : holds)
        g_netStatus[h.id] = true;
    for (const NetRel& r : rel)
        g_netStatus[r.id] = true;
    g_haveNetStatus = true;
    g_netSlotsSet = true;
    g_netDirty = true;
}

// A document of `rows` bars with an IHP row each, REL rows and lead-on lines, each of few lights, and
// a THL runway for every 40 bars, west of the greens: at 2,000 about the most holds the document's
// bounds accept within its cap of lights. Every row lit.
inline void publishFullestDocument(const std::string& icao, int rows)
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_netHolds.clear();
    g_netThl.clear();
    g_netRel.clear();
    g_netLead.clear();
    g_netStatus.clear();
    for (int i = 0; i < rows; ++i) {
        const double n = 500.0 + (i / 50) * 25.0, e = -4000.0 + (i % 50) * 40.0;
        NetHold h;
        h.id = "F" + std::to_string(i);
        h.nodes = {npt(n, e - 2), npt(n, e + 2)};
        h.lightCount = 2;
        h.ihpMode = 1;
        g_netHolds.push_back(h);
        for (const std::string& id : {h.id, "REL-" + std::to_string(i), "LEAD-" + std::to_string(i)})
            g_netStatus[id] = true;
        if (i % 40 == 0) {  // a THL runway has 32 lights: a few, so that the others fit
            NetThl t;
            t.id = "THL-" + std::to_string(i);
            t.runway = std::to_string(i % 36 + 1);
            const NetPt at = npt(n + 5, e);
            t.thrLat = at.lat;
            t.thrLon = at.lon;
            g_netThl.push_back(t);
            g_netStatus[t.id] = true;
        }
        NetRel r;
        r.id = "REL-" + std::to_string(i);
        r.lights = rowOfLights(n + 10, e, 2);
        g_netRel.push_back(r);
        NetLead l;
        l.id = "LEAD-" + std::to_string(i);
        l.bar = h.id;
        l.lights = rowOfLights(n + 15, e, 2);
        g_netLead.push_back(l);
    }
    g_haveNetHolds = g_haveNetThl = g_haveNetRel = g_haveNetLead = true;
    g_netNewIcao = icao;
    g_haveNetIcao = true;
    g_haveNetStatus = true;
    g_netSlotsSet = true;
    g_netDirty = true;
}

// The greens on the ground: the strings' and the junction arcs'.
inline std::size_t greensShown()
{
    std::size_t n = g_ftgArcInsts.size();
    for (const FtgLightStr& s : g_ftgStrs)
        n += s.inst.size();
    return n;
}

// 2,000 bars of 30 m (every fourth with an IHP row) and 2,000 REL rows of five lights on a grid
// north of the greens, every row lit; shift moves them all (new geometry).
inline void publishLargestDocument(const std::string& icao, double shift)
{
    std::vector<NetHold> holds;
    std::vector<NetRel> rel;
    for (int i = 0; i < 2000; ++i) {
        const double n = 500.0 + (i / 50) * 60.0 + shift, e = (i % 50) * 60.0;
        NetHold h;
        h.id = "B" + std::to_string(i);
        h.nodes = {npt(n, e - 15), npt(n, e + 15)};
        h.ihpMode = i % 4 == 0 ? 1 : 0;
        holds.push_back(h);
        NetRel r;
        r.id = "REL-" + std::to_string(i);
        r.lights = rowOfLights(n + 20, e, 5);
        rel.push_back(r);
    }
    publishHolds(holds, rel, icao);
}

inline NetFtgStr netStr(int id, const std::string& name, std::vector<NetPt> pts)
{
    NetFtgStr s;
    s.id = id;
    s.name = name;
    s.pts = std::move(pts);
    return s;
}

struct NetworkShape {
    bool longNames = false;  // every name 1,000 bytes, the first 990 shared
    int longCount = 0;       // the last short strings replaced by strings of longPts points
    int longPts = 0;
};

// The published network of icao as the worker stores it, revision rev: a sawtooth of 1,000 legs of
// 100 m (ids 0..999; each corner joins two legs at 45 degrees, a junction with an arc) and rows of
// short strings of 20 m; strings of the shape's many points lie in a row of their own, zigzagging
// so that every point is a bend, and are named to sort last.
inline void publishNetwork(const std::string& icao, int rev, const NetworkShape& shape = NetworkShape())
{
    const double half = 22.5 * M_PI / 180.0;
    const double dx = kLegM * std::sin(half), dy = kLegM * std::cos(half);
    auto corner = [&](int k) { return npt(k % 2 ? dy : 0.0, k * dx); };
    const std::string prefix = shape.longNames ? std::string(990, 'T') : std::string();
    auto name = [&](int id, const char* lead) {
        std::string n = prefix + lead + std::to_string(id);
        if (shape.longNames)
            n.resize(1000, '_');
        return n;
    };
    std::vector<NetFtgStr> strs;
    for (int k = 0; k < kLegs; ++k)
        strs.push_back(netStr(k, name(k, "S"), {corner(k), corner(k + 1)}));
    for (int i = kLegs; i < kStrings - shape.longCount; ++i) {
        const int row = (i - kLegs) / kRowLen, col = (i - kLegs) % kRowLen;
        strs.push_back(netStr(i, name(i, "S"),
                              {npt(-100.0 - 30.0 * row, 20.0 * col), npt(-100.0 - 30.0 * row, 20.0 * (col + 1))}));
    }
    for (int i = kStrings - shape.longCount; i < kStrings; ++i) {
        const int k = i - (kStrings - shape.longCount);
        std::vector<NetPt> pts;
        for (int p = 0; p < shape.longPts; ++p)
            pts.push_back(npt(-3000.0 - 10.0 * k + (p % 2) * 2.0, 1.0 * p));
        strs.push_back(netStr(i, name(i, "~"), std::move(pts)));
    }
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_ftgSrvIcao = icao;
    g_ftgSrvStrs = std::move(strs);
    g_ftgSrvRev = std::to_string(rev);
    g_ftgSrvDirty.store(true);
}

// The document's "ftg" object as the worker reads and stores it (on a thread of its own, as the
// worker's): callsign under control, with its route along the whole sawtooth and every string in
// the greens list when asked.
inline void storeFtg(const std::string& callsign, int rev, bool route, bool greens)
{
    std::thread worker([&] {
        nlohmann::json f;
        f["rev"] = std::to_string(rev);
        f["active"] = nlohmann::json::array({callsign});
        if (route) {
            nlohmann::json r = nlohmann::json::array();
            for (int k = 0; k < kLegs; ++k)
                r.push_back(k);
            f["routes"][callsign] = r;
        }
        if (greens) {
            nlohmann::json g = nlohmann::json::object();
            for (int i = 0; i < kStrings; ++i)
                g[std::to_string(i)] = true;
            f["greens"] = g;
        }
        NetFtgData d = readFtgObject(nlohmann::json{{"ftg", f}}, callsign);
        std::lock_guard<std::mutex> lk(g_netMtx);
        storeFtgDataLocked(std::move(d));
    });
    worker.join();
}

// The scan's light-string file of icao in dir, ftg_lights_<icao>.json: `strings` strings of `pts`
// points each, in rows south of the greens (10,000 of 20 points, the loader's bounds, make about
// 5 MB of the 8 MiB it reads). Returns the file's size.
inline std::size_t writeLightStringFile(const std::string& dir, const std::string& icao, int strings = kStrings,
                                        int pts = 20)
{
    std::string text = "{\"strings\":[";
    char buf[64];
    for (int i = 0; i < strings; ++i) {
        text += i ? ",{\"name\":\"L" : "{\"name\":\"L";
        text += std::to_string(i) + "\",\"pts\":[";
        for (int p = 0; p < pts; ++p) {
            const NetPt at = npt(-4000.0 - 10.0 * (i / 100), 40.0 * (i % 100) + 1.5 * p);
            std::snprintf(buf, sizeof buf, "%s[%.7f,%.7f]", p ? "," : "", at.lat, at.lon);
            text += buf;
        }
        text += "]}";
    }
    text += "]}";
    std::FILE* f = std::fopen((dir + "/ftg_lights_" + icao + ".json").c_str(), "wb");
    if (f) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return text.size();
}

// A cut manifest in dir of about `bytes` bytes: the launcher's records of other airports and, first,
// one of icao. Returns its size.
inline std::size_t writeManifest(const std::string& dir, std::size_t bytes, const std::string& icao)
{
    nlohmann::json records = nlohmann::json::array();
    records.push_back({{"icao", icao}, {"owner", "launcher"}, {"file", dir + "/" + icao + "/apt.dat"}});
    std::size_t size = 0;
    for (int i = 0; size < bytes; ++i) {
        const nlohmann::json rec = {{"icao", "Q" + std::to_string(100000 + i)},
                                    {"owner", "launcher"},
                                    {"file", "/scenery/Custom Scenery/pack " + std::to_string(i) + "/apt.dat"},
                                    {"size", 1000000 + i},
                                    {"mtime", 1700000000 + i}};
        size += rec.dump(1).size() + 2;
        records.push_back(rec);
    }
    const std::string text = records.dump(1);
    std::FILE* f = std::fopen((dir + "/ftg_manifest.json").c_str(), "wb");
    if (f) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return text.size();
}

}  // namespace ftgnet
