// The Follow-the-Greens card: what the pilot answers a request with and sees while controlled.
#pragma once

// The card builder the host calls inside the card's full-window ImGui window.
void ftgDialogUI();
