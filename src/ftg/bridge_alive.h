// Whether the xPilot bridge has run: its status file <APPDATA>/Stoplume/xpilot.json.
#pragma once

// True when the status file reads as a JSON object whose "ts" is above 0; canReconnect (when
// given) then receives its "canReconnect". Any failure gives false and leaves canReconnect as it
// was. Main thread.
bool xpilotBridgeAlive(bool* canReconnect);
