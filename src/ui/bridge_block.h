// The Windows build's xPilot bridge block of the control panel and its one check after start.
// Main thread only.
#pragma once

// The status line and the install or update button, drawn inside the panel's window.
void xpilotBridgeBlock();
// Opens the panel when xPilot is there and the bridge is missing or out of date, with one log line.
void bridgeStartupCheck();
