// The Follow-the-Greens card: what the pilot answers a request with and sees while controlled, and
// the notice of a VATSIM link lost in a scenery reload.
#pragma once

// The card builder the host calls inside the card's full-window ImGui window.
void ftgDialogUI();
// Clears the drop notice and hides the card that showed it (the card has no close box of its own,
// and what it would fall back to belongs to no one then).
void ftgDismissDropNotice();
