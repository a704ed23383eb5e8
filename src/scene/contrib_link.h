// The main thread's side of the contribution editor's link: the holds laid out again when hidden
// fixtures show or stop showing, and the edited holds handed to the network thread as the body it
// posts. Main thread only.
#pragma once
#include "lights/hold.h"
#include "net/editor_link.h"

#include <atomic>

#include <string>
#include <vector>

// Every hold laid out again (hidden fixtures show while contributing): queued by the panel's
// contribution switch, and run by serveLinkWants when the editor ended the pairing.
void relayAllHoldsJob();
// The flight loop's step after the queued jobs: what the network thread's link asked of the main
// thread since the last frame. Checked in line: the usual frame has neither raised and makes no call.
void serveRaisedLinkWants();
inline void serveLinkWants()
{
    if (g_edRelayWanted.load(std::memory_order_relaxed) || g_edMarkersWanted.load(std::memory_order_relaxed))
        serveRaisedLinkWants();
}

// The body of the edited holds for the paired editor: every hold but the per-node rows (REL, THL
// and lead-on), in order.
std::string draftHoldsBody(const std::vector<Hold>& holds);
// Queues the current holds for the contribution editor's draft; nothing without a pairing code.
// Main thread, after each local edit.
void pushDraftHolds();
