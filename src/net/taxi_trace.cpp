// Taxi-trace recording: the toggle, the per-frame sampling and the cut into upload segments.
#include "net/taxi_trace.h"

#include "core/log.h"
#include "core/net_dirty.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "net/editor_link.h"
#include "net/publishers.h"
#include "net/worker.h"

#include <cmath>

std::atomic<bool> g_trOn{false};
std::vector<GeoPt> g_trPts;

namespace {
// Copies are taken under g_netMtx so the caller can work on them after the lock is released.
void pairing(std::string& code, std::string& icao)
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    code = g_ftgEdCode;
    icao = g_ftgEdIcao;
}

void switchOn()
{
    std::string code, icao;
    pairing(code, icao);
    if (code.empty()) {
        SLM_LOG(LOG_DEBUG, "trace: pair an editor session first (FTG editor or contribution mode)");
        return;
    }
    const int mode = g_authorMode.load();
    // In contribution mode without the FTG editor, only author modes 1 and 2 allow recording.
    if (g_contribMode.load() && !g_ftgEdMode.load() && mode != 1 && mode != 2) {
        SLM_LOG(LOG_DEBUG, "trace: switch the session to REL first (nothing to trace on the BAR half)");
        return;
    }
    g_trOn.store(true);
    SLM_LOG(LOG_DEBUG, "FTG trace: RECORDING (fly the edit camera or taxi; toggle again to cut the segment)");
}

void switchOff()
{
    // The flag is cleared before g_trMtx is taken, so trSample calls that begin after this point
    // append nothing more.
    g_trOn.store(false);
    std::string code, icao;
    pairing(code, icao);  // g_netMtx is let go before g_trMtx is taken
    std::lock_guard<std::mutex> lk(g_trMtx);
    double len = 0;
    // Length is the sum of the gaps between consecutive points; 12 points 1 m apart give 11 m,
    // which is kept.
    for (std::size_t k = 0; k + 1 < g_trPts.size(); ++k)
        len += ftgDistM(g_trPts[k], g_trPts[k + 1]);
    if (len >= kTrMinLenM && !code.empty() && !icao.empty()) {
        SLM_LOG(LOG_DEBUG, "FTG trace: OFF - segment cut (" + std::to_string(g_trPts.size()) + " pts, " +
                               std::to_string(static_cast<long long>(len)) + " m) - uploading");
        const std::string publisher = publisherForIcao(icao);  // the one nesting: g_trMtx, then g_sceneryMtx
        // g_trUpload is appended under g_trMtx, the same lock resetTaxiTrace clears it under.
        for (const std::vector<GeoPt>& part : trSegments(g_trPts)) {
            TrSeg seg;
            seg.code = code;
            seg.icao = icao;
            seg.publisher = publisher;
            seg.pts.reserve(part.size());
            for (const GeoPt& p : part)
                seg.pts.emplace_back(p.lat, p.lon);
            g_trUpload.push_back(std::move(seg));
        }
    } else {
        SLM_LOG(LOG_DEBUG, "FTG trace: OFF - segment discarded (<10 m or unpaired)");
    }
    // Points are emptied whether the trace was queued or discarded.
    g_trPts.clear();
}
}  // namespace

void trToggle()
{
    if (g_trOn.load())
        switchOff();
    else
        switchOn();
}

void trStop()
{
    if (g_trOn.load())
        switchOff();
}

void trSample()
{
    if (!g_trOn.load())
        return;
    GeoPt p;
    // The edit camera's position takes precedence over the aircraft's; with neither available, no
    // sample is taken.
    if (g_edCamOn.load())
        p = GeoPt{g_edCamLat.load(), g_edCamLon.load()};
    else if (g_havePos.load())
        p = GeoPt{g_acLat.load(), g_acLon.load()};
    else
        return;
    std::lock_guard<std::mutex> lk(g_trMtx);
    // The first point is always kept. Later points are compared with the last kept point, not the
    // last sampled one, so slow drift still adds a point once it totals 1 m.
    if (g_trPts.empty() || ftgDistM(g_trPts.back(), p) >= kTrStepM)
        g_trPts.push_back(p);
}

std::vector<std::vector<GeoPt>> trSegments(const std::vector<GeoPt>& pts)
{
    std::vector<std::vector<GeoPt>> out;
    if (pts.empty())
        return out;
    std::size_t from = 0;
    for (;;) {
        // With 2500 points: [0,1000), [999,1999), then [1998,2500), giving segments of 1000, 1000
        // and 502 points. A single point gives one segment of one point.
        const std::size_t to = std::min(pts.size(), from + kTrSegMaxPts);
        out.emplace_back(pts.begin() + long(from), pts.begin() + long(to));
        if (to == pts.size())
            break;
        // Stepping back one point makes each segment start on the previous one's last point. The
        // loop advances only while kTrSegMaxPts is above 1.
        from = to - 1;
    }
    return out;
}

void resetTaxiTrace()
{
    // Recording is switched off first; then the points and any queued segments are cleared under
    // g_trMtx.
    g_trOn.store(false);
    std::lock_guard<std::mutex> lk(g_trMtx);
    g_trPts.clear();
    g_trUpload.clear();
}
