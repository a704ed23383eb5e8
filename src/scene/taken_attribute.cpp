// The launcher's runs of an airport attributed to the current bars, lead-on lines and FTG network,
// and whether the simulator's objects for a run's code are loaded. Main thread.
#include "scene/taken_sync.h"

#include "core/log.h"
#include "core/net_dirty.h"
#include "lights/light_objects.h"
#include "net/worker.h"
#include "scene/apply_net.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace {
constexpr double kPi = 3.14159265358979;
constexpr double kMPerDeg = 111320.0;
// A midpoint belongs to a bar within this box around one of its segments, metres.
constexpr double kBarPadAlongM = 5.0, kBarPadAcrossM = 8.0;
// A midpoint lies along a lead-on line within this distance, metres (tagged runs get the wider).
constexpr double kLeadTolM = 8.0, kLeadTolTaggedM = 16.0;
// Lines whose box, widened by this much, does not hold a midpoint cannot be near it, metres.
constexpr double kBoxMarginM = 25.0;

// A polyline with its box (degrees), widened by kBoxMarginM.
struct Line {
    const Hold* hold = nullptr;
    double latLo = 0, latHi = 0, lonLo = 0, lonHi = 0;
};

Line lineOf(const Hold& h)
{
    Line l;
    l.hold = &h;
    l.latLo = l.lonLo = std::numeric_limits<double>::max();
    l.latHi = l.lonHi = -std::numeric_limits<double>::max();
    double maxAbsLat = 0;
    for (const GeoPt& p : h.nodes) {
        l.latLo = std::min(l.latLo, p.lat);
        l.latHi = std::max(l.latHi, p.lat);
        l.lonLo = std::min(l.lonLo, p.lon);
        l.lonHi = std::max(l.lonHi, p.lon);
        maxAbsLat = std::max(maxAbsLat, std::fabs(p.lat));
    }
    const double dLat = kBoxMarginM / kMPerDeg;
    const double dLon = kBoxMarginM / (kMPerDeg * std::max(std::cos(std::min(maxAbsLat + 1.0, 90.0) * kPi / 180.0), 1e-3));
    l.latLo -= dLat;
    l.latHi += dLat;
    l.lonLo -= dLon;
    l.lonHi += dLon;
    return l;
}

bool inBox(const Line& l, const GeoPt& p)
{
    return p.lat >= l.latLo && p.lat <= l.latHi && p.lon >= l.lonLo && p.lon <= l.lonHi;
}

// Metres north and east of the midpoint m, in the flat frame centred on it.
struct Frame {
    GeoPt m;
    double c = 1;
    explicit Frame(const GeoPt& mid) : m(mid), c(std::cos(mid.lat * kPi / 180.0)) {}
    void at(const GeoPt& p, double& north, double& east) const
    {
        north = (p.lat - m.lat) * kMPerDeg;
        east = (p.lon - m.lon) * kMPerDeg * c;
    }
};

// The midpoint lies in the box of some segment of the bar line.
bool nearBar(const Frame& f, const std::vector<GeoPt>& nodes)
{
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
        double an, ae, bn, be;
        f.at(nodes[i], an, ae);
        f.at(nodes[i + 1], bn, be);
        const double dn = bn - an, de = be - ae;
        const double len = std::sqrt(dn * dn + de * de);
        if (len < 1e-6)
            continue;
        // the midpoint is the frame's origin
        const double along = (-an * dn - ae * de) / len;
        const double across = std::fabs(-an * de + ae * dn) / len;
        if (along >= -kBarPadAlongM && along <= len + kBarPadAlongM && across <= kBarPadAcrossM)
            return true;
    }
    return false;
}

double distToLine(const Frame& f, const std::vector<GeoPt>& nodes)
{
    double best = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
        double an, ae, bn, be;
        f.at(nodes[i], an, ae);
        f.at(nodes[i + 1], bn, be);
        const double dn = bn - an, de = be - ae;
        const double len2 = dn * dn + de * de;
        double t = 0;
        if (len2 >= 1e-9)
            t = std::clamp((-an * dn - ae * de) / len2, 0.0, 1.0);
        best = std::min(best, std::hypot(an + t * dn, ae + t * de));
    }
    return best;
}

std::vector<GeoPt> midpointsOf(const std::vector<GeoPt>& pts)
{
    std::vector<GeoPt> mids;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i)
        mids.push_back(GeoPt{(pts[i].lat + pts[i + 1].lat) / 2, (pts[i].lon + pts[i + 1].lon) / 2});
    return mids;
}

// The bar line with the most midpoints near it (the earlier on equal counts), or null.
const Hold* barOf(const std::vector<GeoPt>& mids, const std::vector<Line>& bars)
{
    const Hold* best = nullptr;
    int bestCount = 0;
    for (const Line& l : bars) {
        int count = 0;
        for (const GeoPt& m : mids)
            if (inBox(l, m) && nearBar(Frame(m), l.hold->nodes))
                ++count;
        if (count > bestCount) {
            bestCount = count;
            best = l.hold;
        }
    }
    return best;
}

// Midpoints within tol of some lead-on line; *last = the line the last counted one reached.
int alongLead(const std::vector<GeoPt>& mids, const std::vector<Line>& leads, double tol, const Hold** last)
{
    int count = 0;
    for (const GeoPt& m : mids) {
        const Frame f(m);
        for (const Line& l : leads)
            if (inBox(l, m) && distToLine(f, l.hold->nodes) <= tol) {
                ++count;
                *last = l.hold;
                break;
            }
    }
    return count;
}

std::string curIcao()
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    return g_curIcao;
}
}  // namespace

bool takenDrawable(const TakenRun& run)
{
    if (run.pts.size() < 2)
        return false;
    switch (run.code) {
    case 101:
        return g_objSimCtrGG != nullptr;
    case 105:
        return g_objSimCtrGG != nullptr && g_objSimCtrYY != nullptr;
    case 103:
        return g_objSimHoldY != nullptr;
    case 104:
        return (g_objSimHoldY1 || g_objSimHoldY) && (g_objSimHoldY2 || g_objSimHoldY);
    default:
        return false;
    }
}

void takenAttribute()
{
    std::vector<Line> bars, leads;
    for (const Hold* h : holdsInListOrder()) {
        if (h->nodes.size() < 2)
            continue;
        if (h->leadOn) {
            if (!h->outbound)
                leads.push_back(lineOf(*h));
        } else if (!h->isThl && !h->isRel && !h->perNodeRow) {
            bars.push_back(lineOf(*h));
        }
    }
    int lead = 0, none = 0, ftgNet = 0, adopted = 0;
    std::set<std::string> distinctBars;
    for (TakenRun& run : g_taken) {
        run.barId.clear();
        run.onLeadCorridor = false;
        const std::vector<GeoPt> mids = midpointsOf(run.pts);
        double tol = kLeadTolTaggedM;
        if (run.ftgTagged) {
            if (mids.empty()) {
                ++ftgNet;
                continue;
            }
        } else {
            if (!bars.empty())
                if (const Hold* bar = barOf(mids, bars)) {
                    run.barId = bar->id;
                    distinctBars.insert(bar->id);
                    continue;
                }
            if (mids.empty()) {
                ++none;
                continue;
            }
            tol = kLeadTolM;
        }
        const Hold* last = nullptr;
        const int count = alongLead(mids, leads, tol, &last);
        if (2 * static_cast<std::size_t>(count) > mids.size() && last) {
            run.onLeadCorridor = true;
            run.barId = last->name;
            ++lead;
            adopted += run.ftgTagged ? 1 : 0;
        } else if (run.ftgTagged) {
            ++ftgNet;
        } else {
            ++none;
        }
    }
    const int total = static_cast<int>(g_taken.size());
    const std::string icao = curIcao();
    std::string line = "put-back " + icao + ": " + std::to_string(total) + " recorded run(s), " +
                       std::to_string(total - lead - none - ftgNet) + " under " + std::to_string(distinctBars.size()) +
                       " bar(s), " + std::to_string(lead) + " on a lead-on corridor, " + std::to_string(none) +
                       " under none, " + std::to_string(ftgNet) + " on the FTG taxi network";
    if (adopted > 0)
        line += " (of the lead-on count, " + std::to_string(adopted) +
                " were tagged FTG by the pass and adopted here - a big number means the launcher ran without that "
                "map's lead branches)";
    logAt(LOG_INFO, line);
    if (none > 0)
        SLM_LOG(LOG_DEBUG, "put-back " + icao + ": " + std::to_string(none) +
                               " recorded run(s) match no bar - left dark (nothing could ever switch them off)");
    takenLogSkipped();
}

void takenLogSkipped()
{
    if (!g_objReady)
        return;  // not looked up yet: a run's object is missing only once the load has run
    int skipped = 0;
    for (const TakenRun& run : g_taken)
        skipped += takenDrawable(run) ? 0 : 1;
    if (skipped > 0)
        SLM_LOG(LOG_DEBUG, "put-back " + curIcao() + ": " + std::to_string(skipped) +
                               " run(s) skipped - X-Plane's own light object for their code did not load");
}
