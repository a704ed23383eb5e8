// The plug-in's folders and the small identifier helpers every subsystem uses.
#pragma once
#include <string>

// The plug-in's root folder (the folder above lin_x64, win_x64, mac_x64 or 64). Main thread only.
std::string pluginDir();
// pluginDir() rules on a given plug-in file path (backslashes allowed).
std::string pluginDirOf(const std::string& xplPath);
// The xPilot bridge's marker folder: APPDATA + "/Stoplume", empty when APPDATA is unset or empty.
std::string slmAppDataDir();
// A path made relative to the simulator's folder when it lies strictly inside it. Main thread only.
std::string systemRelative(const std::string& path);
// systemRelative() against a given simulator folder.
std::string systemRelativeTo(const std::string& path, const std::string& systemDir);
// The simulator's folder with forward slashes (it ends with "/"). Main thread only.
std::string systemPath();

// Spaces (0x20) dropped, ASCII capitals lowered.
std::string normLower(const std::string& text);
// The hold id up to its first "#": the key of its state in the service's status map.
std::string statusKeyOf(const std::string& id);
// True for a reverse-direction twin id: longer than five bytes and ending in "__rev".
bool isTwinId(const std::string& id);
