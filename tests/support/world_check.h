// The checks of what a test leaves behind, run after every test of every GoogleTest program
// (world_check.cpp holds their main): the process's open descriptors, the instances and objects
// the plug-in holds in xpsim, the files in every temporary folder a test removes, and the form of
// every log line. A test that keeps something on purpose says so with one line of the kind below.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A descriptor open at the end of the test whose target contains `targetPart` is no leak.
void allowDescriptor(const std::string& targetPart);
// A file the test made on purpose (a broken settings.json, a stray ".stoplume-tmp", a planted OBJ):
// the file checks leave it alone. A path, or a part of one ("/ftg_manifest.json").
void keepsFile(const std::string& pathPart);
// The test breaks xpsim's instance and object rules on purpose (a test of xpsim's own checks).
void breaksInstanceRules();
// The test breaks xpsim's rules of drawing and of the lifecycle on purpose (a window's draw that
// hands back another state, drawing outside a draw callback, a call after the stop).
void breaksDrawRules();

// What each check finds now: empty when all is well, else one line per fault naming what was left.
// The open descriptors as "fd N -> target", sorted by number.
std::vector<std::string> openDescriptors();
// Descriptors in `now` that `before` does not hold and no allowDescriptor covers.
std::vector<std::string> leakedDescriptors(const std::vector<std::string>& before, const std::vector<std::string>& now);
// The files under a folder: OBJ files xpsim's loader refuses, settings.json, ftg_manifest.json and
// ftg_inflight.json that are not whole JSON, ".stoplume-tmp" and ".stoplume-part" files, apart
// from what keepsFile names.
std::vector<std::string> folderFaults(const std::filesystem::path& root);
// The running linked plug-in's instances in xpsim against the records that keep them: instances no
// record keeps beyond the retired ones still to go, and handles a record keeps that xpsim does not.
std::vector<std::string> instanceFaults();

// Called by every TempDir before it removes its folder (set by the programs that run the checks;
// the benchmarks and fuzz targets that share the fixtures leave it empty).
using FolderCheck = void (*)(const std::filesystem::path&);
inline FolderCheck& folderCheckAtRemoval()
{
    static FolderCheck check = nullptr;
    return check;
}

}  // namespace testsupport
