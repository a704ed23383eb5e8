// settings.json as the user (or any editor) left it: loading never fails the plug-in, and a file
// the plug-in saved reads back as the values it saved.
#include "core/log.h"
#include "core/settings.h"
#include "fuzz_support.h"

#include <cmath>
#include <sstream>

namespace {
fuzzsupport::TempDir g_dir;
std::string g_file;

struct Values {
    int ints[12];
    bool bools[7];
    double reals[4];
    float floats[2];
    std::string host;
    int ax[3];
    float axCtr[3];
    bool axInv[3];
};

Values snapshot()
{
    Values v{{g_dayPct, g_duskPct, g_nightPct, g_ftgDayPct, g_ftgDuskPct, g_ftgNightPct, g_spillSize,
              g_hideFixtures.load(), g_serverPort, g_logLevel.load(), g_barFlush, g_ftgAutoAccept},
             {g_suppressScenery, g_serverOn.load(), g_ftgHideCard, g_ftgHideOthers, g_ftgAutoReconnect,
              g_takenDayHide, false},
             {g_ftgSuppressTolM, g_takenRadiusM, g_leadSuppressTolM, g_barPadAlongM},
             {g_offY, g_edCamSpeed},
             g_serverHost,
             {g_edAx[0], g_edAx[1], g_edAx[2]},
             {g_edAxCtr[0], g_edAxCtr[1], g_edAxCtr[2]},
             {g_edAxInv[0], g_edAxInv[1], g_edAxInv[2]}};
    return v;
}

// The saved file writes reals with six significant digits: a value read back may differ in the
// seventh.
bool near(double a, double b)
{
    return a == b || std::fabs(a - b) <= 1e-5 * std::max(std::fabs(a), std::fabs(b));
}

std::string differences(const Values& a, const Values& b)
{
    std::ostringstream out;
    for (int i = 0; i < 12; ++i)
        if (a.ints[i] != b.ints[i])
            out << "int #" << i << ": " << a.ints[i] << " then " << b.ints[i] << "\n";
    for (int i = 0; i < 7; ++i)
        if (a.bools[i] != b.bools[i])
            out << "bool #" << i << " differs\n";
    for (int i = 0; i < 4; ++i)
        if (!near(a.reals[i], b.reals[i]))
            out << "double #" << i << ": " << a.reals[i] << " then " << b.reals[i] << "\n";
    for (int i = 0; i < 2; ++i)
        if (!near(a.floats[i], b.floats[i]))
            out << "float #" << i << ": " << a.floats[i] << " then " << b.floats[i] << "\n";
    if (a.host != b.host)
        out << "server_host: " << a.host << " then " << b.host << "\n";
    for (int i = 0; i < 3; ++i)
        if (a.ax[i] != b.ax[i] || !near(a.axCtr[i], b.axCtr[i]) || a.axInv[i] != b.axInv[i])
            out << "ed_cam_axes slot " << i << " differs\n";
    return out.str();
}

void finite(const Values& v)
{
    for (double d : v.reals)
        FUZZ_CHECK(std::isfinite(d), "a double setting is not finite");
    for (float f : v.floats)
        FUZZ_CHECK(std::isfinite(f), "a float setting is not finite");
    for (float f : v.axCtr)
        FUZZ_CHECK(std::isfinite(f), "an axis centre is not finite");
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const xpsim::Tree tree = fuzzsupport::startLinkedPlugin(g_dir.path);
    g_file = tree.pluginDir + "/resources/settings.json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::writeFile(g_file, std::string_view(reinterpret_cast<const char*>(data), size));
    // The saves write settings.json and nothing beside it.
    const fuzzsupport::ScratchWatch watch(g_dir.path, {"Resources/plugins/Stoplume/resources/settings.json", "Log.txt"});
    resetSettings();  // an input reads the same whatever ran before it
    loadSettings();
    const Values loaded = snapshot();
    finite(loaded);
    FUZZ_CHECK(loaded.ints[9] == 0 || loaded.ints[9] == 1, "log_level outside 0..1");
    FUZZ_CHECK(loaded.ints[7] >= 0 && loaded.ints[7] <= 7, "hide_fixtures outside its three bits");
    FUZZ_CHECK(loaded.ints[11] >= 0 && loaded.ints[11] <= 2, "ftg_autoaccept outside 0..2");

    saveSettings();
    const std::string saved = fuzzsupport::readFile(g_file);
    loadSettings();
    const Values reread = snapshot();
    FUZZ_CHECK(differences(loaded, reread).empty(), differences(loaded, reread) + "saved as\n" + saved);
    // From the second save on the file is settled (the first may still say -0 where a reread
    // gives 0, or carry digits the format drops).
    saveSettings();
    const std::string second = fuzzsupport::readFile(g_file);
    loadSettings();
    saveSettings();
    FUZZ_CHECK(fuzzsupport::readFile(g_file) == second, "saving the same values again wrote another file:\n" + second);
    xpsim::clearLog();
    watch.check();
    return 0;
}
