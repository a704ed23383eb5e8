// What the web editors' link shares with the contribution keys, the cameras and the taxi trace:
// the authoring mode, the time of the last local edit, the editor's camera jump, and the upload of
// the edited holds to the paired editor page.
#pragma once
#include <atomic>

// The contribution authoring mode: 0 bar, 1 REL, 2 lead-on. Written by the pairing tools and the
// network thread; every thread reads.
extern std::atomic<int> g_authorMode;
// Wall-clock second of the last local edit of a node or an IHP centre (main thread writes; the
// network thread reads it to ignore its own edit's echo for a short time).
extern std::atomic<long long> g_lastEditEpoch;
// The editor asked the edit camera to jump to this point (network thread raises the flag after
// storing the point; the flight loop exchanges it).
extern std::atomic<bool> g_edGotoPend;
extern std::atomic<double> g_edGotoLat, g_edGotoLon;

// Queues the edited state of the live holds for the paired editor page. Main thread.
void pushDraftHolds();
