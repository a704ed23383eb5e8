// The hand-over lock of the network results and the flag that asks the main thread to re-apply them.
#pragma once
#include <atomic>
#include <mutex>

// Guards the network result slots, the post queue and the callsign; taken by the network thread
// for its hand-overs and by the main thread for its exchanges, never across a transfer.
extern std::mutex g_netMtx;
// Raised by the network thread after a publish and by the flight loop on a band, lights or gate
// change; consumed by the main thread's application of the results. Starts true.
extern std::atomic<bool> g_netDirty;
// Raised after the callsign or the FTG lists of the nearest document (requests, active, routes,
// greens) were stored; the session tick lowers it before it copies them under g_netMtx and keeps
// its copy while it stays down. Starts true.
extern std::atomic<bool> g_ftgListsSet;
