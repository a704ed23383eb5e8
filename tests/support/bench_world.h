// The simulator the benchmarks run the linked plug-in in: a fresh tree with the built plug-in's
// shipped files, the web link off, flat ground, and the aircraft on it at the origin.
#pragma once
#include "linked_plugin.h"
#include "xpsim.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

// Makes the tree in a new folder named from prefix ("/tmp/stoplume-<name>-XXXXXX") and puts the
// aircraft 1 m above the ground at lat, lon; the caller adds what its cases need and starts.
inline xpsim::Tree makeBenchWorld(const std::string& prefix, double lat, double lon)
{
    std::string tmpl = prefix + "XXXXXX";
    xpsim::Tree t = xpsim::makeTree(mkdtemp(tmpl.data()));
    namespace fs = std::filesystem;
    for (const auto& e : fs::directory_iterator(std::string(STOPLUME_BINARY_DIR) + "/resources"))
        if (e.is_regular_file())
            fs::copy_file(e.path(), t.pluginDir + "/resources/" + e.path().filename().string(),
                          fs::copy_options::overwrite_existing);
    writeLinkOffSettings(t);
    xpsim::setFlatTerrain(100.0);
    xpsim::shiftOrigin(lat, lon);
    xpsim::setDouble("sim/flightmodel/position/latitude", lat);
    xpsim::setDouble("sim/flightmodel/position/longitude", lon);
    xpsim::setFloat("sim/flightmodel/position/y_agl", 1.0f);
    return t;
}

}  // namespace testsupport
