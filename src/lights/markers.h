// The contribution mode's node markers: arrows on the nodes of the bars a contributor edits.
// Main thread only.
#pragma once
#include <string>

// The markers must be rebuilt (raised by whatever moves holds or the selection; main thread).
extern bool g_markersDirty;
// The contribution selection: the bar the contributor edits (an id of g_holds, empty = none) and
// its selected node (0-based). Main thread: the panel, the editor's focus requests and the node keys.
extern std::string g_selBarId;
extern int g_selNodeIdx;

#include <cstddef>

// Rebuilds every hold's markers: with contribution mode on and an authoring mode other than REL
// (1) or lead-on (2), a small arrow per bar node, the big arrow on the selected node of the
// selected bar and an amber arrow at its IHP centre. The old markers go at once; the new ones
// come about kMarkersPerFrame a call (whole holds), the selected bar's first and then the holds
// nearest the aircraft, and markersStep goes on with them (a changed hold list starts again).
void rebuildMarkers(int authorMode, const std::string& selBarId, int selNodeIdx);
void markersStep();
// A rebuild has holds left: the flight loop calls markersStep every frame until it ends.
bool markersPending();
// Forgets a rebuild in progress (start-up, and when the holds' lights were cleared).
void resetMarkers();
constexpr std::size_t kMarkersPerFrame = 1000;
