// The taxi-network editor's draft mirror.
#include "ftg/draft_strings.h"

#include "core/log.h"
#include "core/net_dirty.h"
#include "ftg/greens.h"
#include "net/editor_link.h"

#include <mutex>

namespace {
// The draft strings shown now.
std::vector<FtgLightStr> g_draftStrs;
}  // namespace

void ftgMirrorDraft()
{
    // Read once so that the take-over and the darkening below act on the same pairing state in
    // this step.
    const bool paired = g_ftgEdMode.load();
    if (g_draftDirty.load()) {  // raised under g_netMtx after the draft is stored
        std::vector<NetFtgStr> taken;
        bool took = false;
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            // Taking the flag and the pending list under one lock means a draft stored after the
            // check above is taken whole, here or next step.
            if (g_draftDirty.exchange(false)) {
                taken.swap(g_draftStrsPend);
                took = true;
            }
        }
        if (took) {
            // The old draft goes even when unpaired; an unpaired draft's points are then dropped.
            ftgDestroyDraftStrs();
            if (paired) {
                for (NetFtgStr& n : taken) {
                    FtgLightStr s;
                    s.pts = std::move(n.pts);
                    g_draftStrs.push_back(std::move(s));
                }
                ftgRespawnDraftStrs();
                if (!g_draftStrs.empty())
                    SLM_LOG(LOG_DEBUG,
                            "FTG editor: draft mirror lit " + std::to_string(g_draftStrs.size()) + " segment(s)");
            }
        }
    }
    // A pairing that ended with no new draft still darkens the last one.
    if (!paired && !g_draftStrs.empty())
        ftgDestroyDraftStrs();
}

void ftgRespawnDraftStrs()
{
    // No windows and noTrim, so junction trim zones hide none of a draft's lights.
    for (FtgLightStr& s : g_draftStrs)
        ftgSpawnStr(s, nullptr, true);
}

void ftgDestroyDraftStrs()
{
    for (FtgLightStr& s : g_draftStrs)
        ftgDestroyStr(s);
    g_draftStrs.clear();
}
