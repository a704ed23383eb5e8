// The xPilot bridge installer of the Windows build: where the shipped and the installed bridge DLL
// are, whether the installed copy is the shipped one, and the copy into xPilot's plug-in folder.
// Main thread only.
#pragma once
#include <string>

// LOCALAPPDATA + "/org.vatsim.xpilot/Plugins"; empty when LOCALAPPDATA is unset.
std::string xpilotPluginsDir();
// That folder + "/StoplumeXPilotBridge.dll" (empty with the folder); the shipped DLL beside the
// plug-in: pluginDir() + "/xpilot-bridge/StoplumeXPilotBridge.dll".
std::string bridgeDstPath();
std::string bridgeSrcPath();
bool bridgeInstalled();
bool bridgeShipped();
// The installed DLL holds exactly the shipped one's bytes. The bytes are compared only when the
// size or modification time of either file changed since the last comparison.
bool bridgeCurrent();
// Copies the shipped DLL over the installed one (through a part file, flushed and moved over it)
// and answers with the text for the status line.
std::string installXpilotBridge();
// Forgets the comparison (tests, and a plug-in restart).
void resetBridgeCache();
