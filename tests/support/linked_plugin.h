// The plug-in's entry points as linked into a test or benchmark program, for xpsim to drive.
#pragma once
#include "plugin/lifecycle.h"
#include "xpsim.h"

namespace testsupport {

inline xpsim::EntryPoints linkedPlugin()
{
    xpsim::EntryPoints ep;
    ep.start = pluginStart;
    ep.stop = pluginStop;
    ep.enable = pluginEnable;
    ep.disable = pluginDisable;
    ep.message = pluginReceiveMessage;
    return ep;
}

}  // namespace testsupport
