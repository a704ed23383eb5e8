// ftg_lights_<ICAO>.json as a scan (or anything else) left it in the plug-in folder: loading keeps
// only strings of at least two points on the earth, within the bounds, sorted by the strings'
// order when the file was sound.
#include "fuzz_support.h"
#include "ftg/strings.h"
#include "net/records.h"

namespace {
fuzzsupport::TempDir g_dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::startLinkedPlugin(g_dir.path + "/sim");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = g_dir.path + "/ftg_lights_EDDP.json";
    fuzzsupport::writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
    const std::size_t logBefore = xpsim::logTexts().size();
    ftgLoadStringsFrom(path, "EDDP");
    bool bad = false;
    for (const std::string& l : xpsim::logTexts())
        bad = bad || l.find("FTG: bad ftg_lights_EDDP.json") != std::string::npos;
    (void)logBefore;
    FUZZ_CHECK(g_ftgStrs.size() <= kFtgMaxStrings, "more strings than the bound");
    for (const FtgLightStr& s : g_ftgStrs) {
        FUZZ_CHECK(s.pts.size() >= 2 && s.pts.size() <= kFtgMaxStrPts, s.name);
        for (const GeoPt& p : s.pts)
            FUZZ_CHECK(onEarth(p.lat, p.lon, false), s.name);
        FUZZ_CHECK(s.inst.empty() && !s.lit, s.name);
    }
    if (!bad)
        for (std::size_t i = 1; i < g_ftgStrs.size(); ++i)
            FUZZ_CHECK(!ftgStrBefore(g_ftgStrs[i], g_ftgStrs[i - 1]), "the strings are out of order");
    xpsim::clearLog();
    return 0;
}
