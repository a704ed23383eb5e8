// The contribution link's main-thread work over g_holds.
#include "scene/contrib_link.h"

#include "core/net_dirty.h"
#include "lights/light_steps.h"
#include "lights/markers.h"
#include "lights/placement.h"
#include "net/editor_link.h"
#include "net/records.h"
#include "net/service.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <mutex>

using nlohmann::json;

void relayAllHoldsJob()
{
    relayOutAllHolds();
}

void serveRaisedLinkWants()
{
    // exchange(false) reads and clears each flag in one step, so a request the network thread
    // raises after this read stays set for the next frame.
    if (g_edRelayWanted.exchange(false))
        relayAllHoldsJob();
    if (g_edMarkersWanted.exchange(false))
        g_markersDirty = true;
}

std::string draftHoldsBody(const std::vector<Hold>& holds)
{
    json list = json::array();
    for (const Hold& h : holds) {
        // Per-node rows are left out of the draft, but IHP rows are kept even when flagged
        // per-node.
        if (h.perNodeRow && !h.isIhpRow)
            continue;
        json o;
        o["id"] = h.id;
        o["name"] = h.name.empty() ? h.id : h.name;
        if (h.hasFace)
            o["face"] = h.face;
        // The runways value goes in wrapped as a one-element array; an empty one becomes [].
        o["runways"] = h.runways.empty() ? json::array() : json::array({h.runways});
        json nodes = json::array();
        for (const GeoPt& p : h.nodes)
            nodes.push_back({{"lat", p.lat}, {"lon", p.lon}});
        o["nodes"] = std::move(nodes);
        // A NaN, infinite or negative ihpCentre leaves the key out entirely.
        if (std::isfinite(h.ihpCentre) && h.ihpCentre >= 0)
            o["ihpCentre"] = h.ihpCentre;
        list.push_back(std::move(o));
    }
    return compactDump(json{{"holds", std::move(list)}});
}

void pushDraftHolds()
{
    std::string code;
    {
        // The pairing code is copied under g_netMtx because the network thread shares it; an empty
        // copy means no pairing, so nothing is posted.
        std::lock_guard<std::mutex> lk(g_netMtx);
        code = g_contribCode;
    }
    if (code.empty())
        return;
    netPost(ep::pluginDraftPost(code, "plugin-holds"), draftHoldsBody(g_holds));
}
