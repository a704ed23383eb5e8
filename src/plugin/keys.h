// The key sniffer and the contribution edits it makes: the IHP nudge (also two commands), the edit
// camera's movement keys, and the node keys that walk and move the nodes of the selected bar.
// Main thread only.
#pragma once
#include <XPLMDisplay.h>
#include <XPLMUtilities.h>

// Registered ahead of the windows; 0 consumes the key, 1 passes it on. While the panel takes text
// every key passes on.
int keySniffer(char inChar, XPLMKeyFlags flags, char virtualKey, void* refcon);
// Every frame: while a panel field takes the keyboard, no edit-camera key counts as held (their
// key-ups go to the field).
void heldKeysToPanel();
// Slides the selected bar's amber row 0.25 m to the right (+1) or left (-1) of its facing, with its
// twin and their IHP rows; true when the centre changed.
bool ihpCentreNudge(int direction);
// "Stoplume/ihp_centre_left" and "Stoplume/ihp_centre_right": one nudge per press.
int ihpCentreCmd(XPLMCommandRef cmd, XPLMCommandPhase phase, void* refcon);

// A node key moves the selected node this far, metres; a nudge slides the amber row this far.
constexpr double kNodeStepM = 0.5;
constexpr double kIhpNudgeM = 0.25;
// The IHP centre keeps this far from both ends of the bar, metres.
constexpr double kIhpEndKeepM = 1.5;
