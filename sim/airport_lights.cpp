// The fake installation's light list and airport light objects, written by xpsim itself.
#include "world.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace xpsim {
namespace {
// One object file, described by its folder under apt_lights, its file name, and the named lights
// it carries, each written as one LIGHT_NAMED line.
struct SimLightObject {
    const char* folder;
    const char* file;
    std::vector<const char*> names;
};

// Our own small objects with three named lights each; the names are our own too.
const std::vector<SimLightObject>& simLightObjects()
{
    // Every light name used here is also in lightListNames, so the light list and the objects
    // agree unless the options omit names or files. The same file name appears in both the fast
    // and the slow folder.
    static const std::vector<SimLightObject> kObjects = {
        {"fast", "inset_centerline_twy_GG.obj", {"xps_twy_green", "xps_twy_green_back", "xps_twy_green_sp"}},
        {"fast", "inset_centerline_twy_YY.obj", {"xps_twy_amber", "xps_twy_amber_back", "xps_twy_amber_sp"}},
        {"fast", "inset_centerline_twy_G_uni.obj", {"xps_twy_green", "xps_twy_green_uni", "xps_twy_green_sp"}},
        {"fast", "inset_centerline_twy_Y_uni.obj", {"xps_twy_amber", "xps_twy_amber_uni", "xps_twy_amber_sp"}},
        {"fast", "inset_hold_short_Y.obj", {"xps_hold_amber", "xps_hold_amber_back", "xps_hold_amber_sp"}},
        {"slow", "inset_hold_short_Y.obj", {"xps_hold_amber", "xps_hold_amber_back", "xps_hold_amber_sp"}},
        {"slow", "inset_hold_short_Y1.obj", {"xps_hold_flash_a", "xps_hold_amber_back", "xps_hold_amber_sp"}},
        {"slow", "inset_hold_short_Y2.obj", {"xps_hold_flash_b", "xps_hold_amber_back", "xps_hold_amber_sp"}},
    };
    return kObjects;
}

const std::vector<const char*>& lightListNames()
{
    // The first two names belong to none of the objects above.
    static const std::vector<const char*> kNames = {
        "spot_params_bb_day_pm", "airplane_generic_sp", "xps_twy_green", "xps_twy_green_back", "xps_twy_green_sp",
        "xps_twy_green_uni", "xps_twy_amber", "xps_twy_amber_back", "xps_twy_amber_sp", "xps_twy_amber_uni",
        "xps_hold_amber", "xps_hold_amber_back", "xps_hold_amber_sp", "xps_hold_flash_a", "xps_hold_flash_b"};
    return kNames;
}
}  // namespace

std::vector<std::string> airportLightNames()
{
    return {lightListNames().begin(), lightListNames().end()};
}

std::string airportLightsFolder(const Tree& tree)
{
    return tree.root + "/Resources/default scenery/sim objects/apt_lights";
}

void installAirportLights(const Tree& tree, const AirportLightOptions& options)
{
    // A test can leave lights.txt out altogether by turning this option off.
    if (options.writeLightsTxt) {
        fs::create_directories(u8(tree.root + "/Resources/bitmaps/world/lites"));
        std::ofstream out(u8(tree.root + "/Resources/bitmaps/world/lites/lights.txt"), std::ios::binary);
        out << "# xpsim light list: kind, name, parameters\n";
        // Each listed name that is not in omitNames becomes a LIGHT line, followed by each extra
        // name. A test can therefore drop or add a name without touching the objects.
        for (const char* n : lightListNames())
            if (!options.omitNames.count(n))
                out << "LIGHT " << n << " 1 1 1 1\n";
        for (const std::string& n : options.extraNames)
            out << "LIGHT " << n << " 1 1 1 1\n";
        // A line that does not start with LIGHT, so anything reading the list has to skip lines of
        // other kinds.
        out << "lowercase_line_ignored not_a_light\n";
    }
    for (const SimLightObject& o : simLightObjects()) {
        std::string rel = std::string(o.folder) + "/" + o.file;
        // omitFiles is keyed by folder and file, for example "slow/inset_hold_short_Y.obj", so one
        // of the two same-named files can be left out on its own.
        if (options.omitFiles.count(rel))
            continue;
        fs::create_directories(u8(airportLightsFolder(tree) + "/" + o.folder));
        std::ofstream out(u8(airportLightsFolder(tree) + "/" + rel), std::ios::binary);
        // All point counts are zero, so the objects carry no geometry, only their named lights,
        // each placed at the same small offset.
        out << "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n";
        for (const char* n : o.names)
            out << "LIGHT_NAMED " << n << " 0 0.02 0\n";
    }
}

}  // namespace xpsim
