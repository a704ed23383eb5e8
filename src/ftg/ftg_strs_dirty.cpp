// Stand-ins for the light strings until they are loaded by this layer: no strings, so no
// reference network and nothing lit.
#include "ftg/ftg_strs_dirty.h"

std::atomic<bool> g_ftgStrsDirty{false};

ftg::Polylines ftgServerNetworkOf(const std::string&)
{
    return {};
}

void ftgClearAllStrings() {}
