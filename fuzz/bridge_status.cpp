// xpilot.json, the status file the xPilot bridge (another plug-in) keeps in <APPDATA>/Stoplume:
// whether it is alive and the one-line report of it. The report goes into the log, so it never
// holds a control byte, and each of its texts stays short whatever the file holds.
#include "fuzz_support.h"
#include "core/paths.h"
#include "ftg/xpilot_bridge.h"

#include <cstdlib>

namespace {
fuzzsupport::TempDir g_dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("APPDATA", g_dir.path.c_str(), 1);
    std::filesystem::create_directories(slmAppDataDir());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::writeFile(slmAppDataDir() + "/" + kBridgeStatusFile,
                           std::string_view(reinterpret_cast<const char*>(data), size));
    bool can = false;
    const bool alive = xpilotBridgeAlive(&can);
    const std::string report = xpilotBridgeReport();
    for (char ch : report)
        FUZZ_CHECK(static_cast<unsigned char>(ch) >= 32, report);
    FUZZ_CHECK(report.size() <= 4 * 128 + 128, report);
    FUZZ_CHECK(alive || !can, "canReconnect set by a status file that is not alive");
    return 0;
}
