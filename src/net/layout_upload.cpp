// The worker's two airport-layout uploads for the web editors: the taxi-network editor's layout
// (one shot) and the contribution editor's backdrop (up to 40 tries).
#include "core/log.h"
#include "core/net_dirty.h"
#include "core/vatsim.h"
#include "net/records.h"
#include "net/service.h"
#include "net/worker.h"
#include "scenery/apt_file.h"

#include <nlohmann/json.hpp>

namespace {
// Returns the block's rows in order as a JSON array of strings; a block with no rows gives an
// empty array, not null.
nlohmann::json rowsOf(const ftg::LayoutBlock& block)
{
    nlohmann::json lines = nlohmann::json::array();
    for (const std::string& r : block.rows)
        lines.push_back(r);
    return lines;
}

bool postJson(const char* path, const nlohmann::json& body)
{
    return postToService(path, compactDump(body));
}
}  // namespace

// One shot: the pending flag is lowered before any check, so a missing value, a scenery without a
// layout or a failed post leaves nothing to retry until the flag is raised again.
void uploadEditorLayout()
{
    if (!g_aptUpPend.exchange(false))
        return;
    // The shared strings are copied under g_netMtx so the layout read and the post run without
    // holding the lock.
    std::string root, publisher, code, icao;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        root = g_aptUpRoot;
        publisher = g_aptUpPub;
        code = g_ftgEdCode;
        icao = g_ftgEdIcao;
    }
    if (root.empty() || code.empty() || icao.empty())
        return;
    ftg::LayoutBlock block;
    if (!ftg::layoutFor(root, icao, block)) {
        logAt(LOG_INFO, "FTG editor: this scenery has no taxi routing network to send (tracing still works)");
        return;
    }
    nlohmann::json body = {{"code", code},       {"icao", icao},
                           {"publisher", publisher}, {"pack", block.pack},
                           {"fingerprint", block.fingerprint}, {"lines", rowsOf(block)}};
    if (postJson(ep::kFtgAptdat, body))
        SLM_LOG(LOG_DEBUG, "FTG editor: sent \"" + block.pack + "\" layout (" + std::to_string(block.nodes) + " nodes / " +
                               std::to_string(block.edges) + " edges, " + std::to_string(block.rows.size()) + " rows)");
    else
        logAt(LOG_INFO, "FTG editor: layout upload failed - the editor falls back to the global apt.dat");
}

// Unlike the editor layout, a failed post leaves g_relAptPend up so a later call tries again. The
// flag drops on success, on missing inputs or layout, or once the failures run out.
void uploadBackdrop(const std::string& contribCode)
{
    // With contribution mode off nothing changes, so a pending backdrop waits until the mode is
    // on.
    if (!g_relAptPend.load() || !g_contribMode.load())
        return;
    std::string root, icao;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        root = g_relAptRoot;
        icao = g_curIcao;
    }
    if (root.empty() || contribCode.empty() || icao.empty()) {
        g_relAptPend.store(false);
        return;
    }
    ftg::LayoutBlock block;
    if (!ftg::layoutFor(root, icao, block)) {
        g_relAptPend.store(false);
        SLM_LOG(LOG_DEBUG, "editor backdrop: this scenery has no apt.dat block of its own - the editor keeps the global map");
        return;
    }
    nlohmann::json body = {
        {"code", contribCode}, {"pack", block.pack}, {"fingerprint", block.fingerprint}, {"lines", rowsOf(block)}};
    if (postJson(ep::kPluginAptdat, body)) {
        g_relAptPend.store(false);
        SLM_LOG(LOG_DEBUG, "editor backdrop: sent \"" + block.pack + "\" (" + std::to_string(block.rows.size()) +
                               " rows) - the editor now draws THIS install's geometry");
    } else if (g_relAptTries.fetch_add(1) + 1 > 39) {
        // fetch_add returns the count before this failure: a count of 39 gives 39 + 1 = 40 > 39
        // and ends the tries, while 38 gives 39 and keeps the request pending.
        g_relAptPend.store(false);
        logAt(LOG_INFO, "editor backdrop: could not hand the scenery to the editor - it keeps the global map");
    }
}
