// The Windows build's xPilot bridge block of the control panel and its one check after start.
// Main thread only.
#pragma once

// The status line and the install or update button, drawn inside the panel's window.
void xpilotBridgeBlock();
// Opens the panel when xPilot is there and the bridge is missing or out of date, with one log line.
void bridgeStartupCheck();
// Forgets the xPilot dataref of an earlier run: a start looks it up afresh.
void resetBridgeBlock();

#if defined(_WIN32)
// What the block shows for the bridge's state: the status line (green when active), the wrapped
// advice and the button with its width (empty when none).
struct BridgeLine {
    const char* status;
    bool active;
    const char* advice;
    const char* button;
    float buttonWidth;
};
BridgeLine bridgeLine(bool installed, bool current, bool alive);
#endif
