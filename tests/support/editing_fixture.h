// The plug-in on xpsim at a small airport whose bars come through the network slots as the worker
// hands them over, with the contribution and editor state put back after every case.
#pragma once
#include "lights_fixture.h"

#include "core/jobs.h"
#include "core/settings.h"
#include "lights/markers.h"
#include "net/editor_link.h"
#include "net/slots.h"
#include "net/taxi_trace.h"
#include "net/worker.h"
#include "scene/apply_net.h"
#include "scene/edit_camera.h"

#include <XPLMDefs.h>

#include <string>
#include <vector>

namespace editingtest {

using namespace lightstest;

// A bar of lengthM across the north axis at northM, drawn west to east (or east to west) and
// facing north.
inline NetHold bar(const std::string& id, double northM, int ihpMode = 0, double lengthM = 30.0, bool eastToWest = false)
{
    NetHold h;
    h.id = id;
    h.name = id;
    const GeoPt w = at(northM, -lengthM / 2), e = at(northM, lengthM / 2);
    h.nodes = eastToWest ? std::vector<NetPt>{{e.lat, e.lon}, {w.lat, w.lon}}
                         : std::vector<NetPt>{{w.lat, w.lon}, {e.lat, e.lon}};
    h.face = 0;
    h.ihpMode = ihpMode;
    return h;
}

// A focus request as the editor link hands it over.
inline void requestFocus(const std::string& id, bool hasLL = false, double lat = 0, double lon = 0)
{
    storeFocusRequest(id, hasLL, lat, lon);
}

inline void pairEditor(const std::string& code, const std::string& icao)
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_ftgEdCode = code;
    g_ftgEdIcao = icao;
}

class EditingTest : public LightsTest {
protected:
    double ground = 100.0;  // the airport's elevation, metres

    // The plug-in started on flat ground at `ground` with the aircraft at the airport.
    void startAt(double elevation = 100.0, bool loadObjects = true)
    {
        ground = elevation;
        xpsim::shiftOrigin(kLat0, kLon0);  // the simulator keeps its local origin near the aircraft
        xpsim::setFlatTerrain(elevation);
        xpsim::setDouble("sim/flightmodel/position/latitude", kLat0);
        xpsim::setDouble("sim/flightmodel/position/longitude", kLon0);
        xpsim::setDouble("sim/flightmodel/position/elevation", elevation + 1.0);
        xpsim::setFloat("sim/flightmodel/position/y_agl", 1.0f);
        startEnabled();
        if (loadObjects)
            loadObjectsNow();
    }
    // The airport's bars as the worker publishes a document, taken over in the next frame.
    void publishBars(const std::vector<NetHold>& bars)
    {
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            g_netHolds = bars;
            g_haveNetHolds = true;
            g_netNewIcao = "ZZZZ";
            g_haveNetIcao = true;
            g_netSlotsSet = true;
        }
        g_netDirty = true;
        lightFrame();
    }
    void TearDown() override
    {
        LightsTest::TearDown();
        g_contribMode = false;
        g_ftgEdMode = false;
        g_authorMode = 0;
        g_selBarId.clear();
        g_selNodeIdx = 0;
        g_markersDirty = false;
        g_lastEditEpoch = 0;
        g_edGotoPend = false;
        g_trOn = false;
        g_edCamAgl = 60.0f;
        g_edCamHdg = 0;
        resetSettings();
        g_edAxLearn = -1;
        resetApplyNet();
        std::lock_guard<std::mutex> lk(g_trMtx);
        g_trPts.clear();
        g_trUpload.clear();
        std::lock_guard<std::mutex> lk2(g_netMtx);
        g_curIcao.clear();
        g_ftgEdCode.clear();
        g_ftgEdIcao.clear();
        g_haveFocusReq = false;
    }
};

}  // namespace editingtest
