// The scenery surgery itself: the length-preserving rewrite of apt.dat, and the scan, suppress and
// restore operations that the FTG worker and the lifecycle restore run.
#pragma once
#include "scenery/apt_file.h"
#include "scenery/light_runs.h"

#include <set>
#include <string>
#include <vector>

namespace ftg {

// Streams file through file + ".stoplume-tmp", handing every airport block to handler; replaces
// file durably only when a handler changed something. False when the rewrite failed (file is then
// untouched, or put back from its backup).
bool rewriteBlocks(const std::string& file, const BlockFn& handler, bool& changed);
// rewriteBlocks for the blocks of one airport: handler sees only the blocks of icao, and the rows
// between them are copied through in bulk (same bytes as rewriteBlocks writes), so that a cut in
// the global airports' file costs little more than copying it.
bool rewriteAirport(const std::string& file, const std::string& icao, const BlockFn& handler, bool& changed);
// Blanks, in place, the light codes of the taken features' node rows; true when one was blanked.
bool stripBlockLights(std::vector<std::string>& blockRows, const std::set<int>& takenFeatures,
                      const std::set<int>& holdFeatures);

// The answer of a scan, suppress or restore.
struct OpResult {
    bool ok = false;
    std::string msg;
    int captured = 0;
    std::string file;
    std::vector<std::string> lines;  // trace lines of the suppress classification, in run order
};

// The block handler of a suppress: classifies and strips the blocks of icao, passes the others.
BlockFn suppressHandler(const std::string& icao, const SuppressScope& scope, OpResult& result);

// 1 to 10 characters of A-Z, a-z, 0-9, '_' and '-': an airport code that may form a file name.
bool validIcao(const std::string& icao);
std::string lightStringsPath(const std::string& pluginDir, const std::string& icao);

OpResult extract(const std::string& root, const std::string& icao, const std::string& pluginDir);
OpResult suppress(const std::string& root, const std::string& icao, const std::string& pluginDir,
                  const SuppressScope& scope);
OpResult restoreFile(const std::string& file, const std::string& pluginDir, bool force);

}  // namespace ftg
