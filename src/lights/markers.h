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

// Rebuilds every hold's markers: with contribution mode on and an authoring mode other than REL
// (1) or lead-on (2), a small arrow per bar node, the big arrow on the selected node of the
// selected bar and an amber arrow at its IHP centre.
void rebuildMarkers(int authorMode, const std::string& selBarId, int selNodeIdx);
