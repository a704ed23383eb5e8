// Helpers that put the network thread's shared state back between tests and read its slots.
#pragma once
#include "core/net_dirty.h"
#include "net/publishers.h"
#include "net/service.h"
#include "net/slots.h"

#include <string>
#include <vector>

namespace testsupport {

// Forgets the scenery detection, the publisher choice and map, and their flags.
inline void forgetDetection()
{
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        g_sceneryIcao.clear();
        g_scenerySig.clear();
        g_scenerypublisher.clear();
        g_publisherKey.clear();
        g_knownPublishers.clear();
        g_publisherMap.clear();
    }
    g_pubDirty = false;
    g_needPublishersFetch = false;
}

// The ids of the holds in the slot, in order.
inline std::vector<std::string> netHoldIds()
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    std::vector<std::string> ids;
    for (const NetHold& h : g_netHolds)
        ids.push_back(h.id);
    return ids;
}

// The posts queued for the network thread, in order, and their removal.
inline std::vector<std::pair<std::string, std::string>> queuedPosts()
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    return g_postQueue;
}
inline void clearQueuedPosts()
{
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_postQueue.clear();
}

}  // namespace testsupport
