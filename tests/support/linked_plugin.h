// The plug-in's entry points as linked into a test or benchmark program, for xpsim to drive, and
// the settings file that keeps its network thread off.
#pragma once
#include "core/log.h"
#include "core/settings.h"
#include "plugin/lifecycle.h"
#include "xpsim.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

// Set by each start of the linked plug-in: whether its network link was on towards a host other
// than the loopback address the stand-in service listens on.
inline bool& outsideLinkAtStart()
{
    static bool on = false;
    return on;
}

inline int startAndNoteTheLink(char* name, char* sig, char* desc)
{
    const int r = pluginStart(name, sig, desc);
    outsideLinkAtStart() = g_serverOn.load() && g_serverHost != "127.0.0.1";
    return r;
}

inline xpsim::EntryPoints linkedPlugin()
{
    xpsim::EntryPoints ep;
    ep.start = startAndNoteTheLink;
    ep.stop = pluginStop;
    ep.enable = pluginEnable;
    ep.disable = pluginDisable;
    ep.message = pluginReceiveMessage;
    return ep;
}

// The simulator as it starts, and no line left in the plug-in's log queue by an earlier case that
// logged with no plug-in running (it would reach this case's log at its first flush).
inline void freshSimulator()
{
    flushLogQueue();
    xpsim::reset();
}

// A settings.json in the tree with the web link off, the members in `more` and every other setting
// at its default (the dusk keys mark it as a file of the current brightness scale); a test that
// needs the link writes its own, pointed at the stand-in service on 127.0.0.1.
inline void writeLinkOffSettings(const xpsim::Tree& tree, const std::string& more = "")
{
    std::ofstream(std::filesystem::u8path(tree.pluginDir + "/resources/settings.json"))
        << "{\"dusk_pct\": 20, \"ftg_dusk_pct\": 20, \"server_enabled\": false" << (more.empty() ? "" : ", ") << more
        << "}\n";
}

}  // namespace testsupport
