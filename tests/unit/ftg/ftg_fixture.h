// The plug-in started in xpsim with its light objects loaded, FTG strings and network slots reset,
// and helpers that build strings in metres around the lights fixture's reference point.
#pragma once
#include "lights_fixture.h"

#include "ftg/greens.h"
#include "ftg/strings.h"
#include "lights/lit_state.h"
#include "net/slots.h"

#include <fstream>
#include <map>

namespace ftgtest {

using lightstest::at;

inline FtgLightStr str(const std::string& name, std::vector<GeoPt> pts, int id = 0, bool alt = false)
{
    FtgLightStr s;
    s.name = name;
    s.pts = std::move(pts);
    s.id = id;
    s.alt = alt;
    return s;
}

class FtgTest : public lightstest::LightsTest {
protected:
    void SetUp() override
    {
        LightsTest::SetUp();
        ftgResetStrings();
        resetNetSlots();
        std::ofstream(res + "settings.json") << R"({"server_enabled": false, "log_level": 0})";
        startEnabled();
        g_logLevel = LOG_DEBUG;
        xpsim::shiftOrigin(lightstest::kLat0, lightstest::kLon0);
        xpsim::setFlatTerrain(50.0);
        loadObjectsNow();
    }
    void TearDown() override
    {
        LightsTest::TearDown();  // the disable darkens every string
        ftgResetStrings();
        ftgResetGreens();
        resetNetSlots();
    }
    std::string file(const std::string& name, const std::string& text)
    {
        const std::string path = dir.str() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const FtgLightStr& s : g_ftgStrs)
            out.push_back(s.name);
        return out;
    }
    std::vector<int> ids() const
    {
        std::vector<int> out;
        for (const FtgLightStr& s : g_ftgStrs)
            out.push_back(s.id);
        return out;
    }
};

}  // namespace ftgtest
