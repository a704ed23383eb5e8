// The launcher's runs of an airport, loaded from slm_taken.json while the launcher owns the airport.
// Network thread: no simulator call.
#include "net/taken_load.h"

#include "core/log.h"
#include "scenery/durable.h"

std::vector<ftg::TakenRec> takenLoadRuns(const std::string& pluginDir, const std::string& icao)
{
    std::vector<ftg::TakenRec> runs;
    std::int64_t size = 0, mtime = 0;
    // a file left from another airport or an older run is never used while the launcher does not
    // own the airport
    const std::string manifest = ftg::manifestPath(pluginDir);
    if (ftg::fileStat(manifest, size, mtime) && size > static_cast<std::int64_t>(ftg::kManifestMaxBytes))
        return runs;
    if (!ftg::launcherOwns(ftg::loadManifest(pluginDir), icao))
        return runs;
    const std::string path = pluginDir + "/slm_taken.json";
    const std::string prefix = "put-back " + icao + ": slm_taken.json: ";
    if (!ftg::fileStat(path, size, mtime))
        return runs;
    std::string text;
    if (size > static_cast<std::int64_t>(ftg::kTakenMaxFileBytes) || !ftg::readSmallFile(path, text) ||
        text.size() > ftg::kTakenMaxFileBytes) {
        logAt(LOG_INFO, prefix + "larger than " + std::to_string(ftg::kTakenMaxFileBytes >> 20) +
                            " MiB or unreadable - nothing put back");
        return runs;
    }
    ftg::TakenRead read = ftg::readTakenRuns(text, icao);
    if (const std::string refused = ftg::takenRefusals(read); !refused.empty())
        logAt(LOG_INFO, prefix + refused);
    return std::move(read.runs);
}
