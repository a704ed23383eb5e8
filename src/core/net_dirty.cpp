// The hand-over lock and the dirty flag of the network results.
#include "core/net_dirty.h"

std::mutex g_netMtx;
std::atomic<bool> g_netDirty{true};
std::atomic<bool> g_ftgListsSet{true};
