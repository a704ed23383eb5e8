// The simulator the benchmarks run the linked plug-in in: a fresh tree with the built plug-in's
// shipped files, the web link off, flat ground, and the aircraft on it at the origin.
#pragma once
#include "lights/light_objects.h"
#include "linked_plugin.h"
#include "xpsim.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace testsupport {

// Makes the tree in a new folder named from prefix ("/tmp/stoplume-<name>-XXXXXX") and puts the
// aircraft 1 m above the ground at lat, lon; the caller adds what its cases need and starts.
inline xpsim::Tree makeBenchWorld(const std::string& prefix, double lat, double lon)
{
    std::string tmpl = prefix + "XXXXXX";
    xpsim::Tree t = xpsim::makeTree(mkdtemp(tmpl.data()));
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(std::string(STOPLUME_BINARY_DIR) + "/resources", ec))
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

// After the deferred load: the fixture bodies and every band's stop-bar and green objects are
// loaded. A benchmark without them (the shipped files not built: the stoplume_resources target)
// would count frames without a light in them: false, with a line that says why.
inline bool lightObjectsFound()
{
    bool all = g_objReady && g_objFixture;
    for (int b = 0; b < 3; ++b)
        all = all && g_objGlow[b] && g_objFtg[b];
    if (!all)
        std::cerr << "no light objects loaded (are the shipped files built? the stoplume_resources target): "
                     "the benchmark would count frames without lights\n";
    return all;
}

}  // namespace testsupport
