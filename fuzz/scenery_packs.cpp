// Custom Scenery/scenery_packs.ini as the simulator or a scenery manager wrote it: the active
// apt.dat of an airport is the answer of the plain rule (first enabled pack in list order whose
// file defines it, "*GLOBAL_AIRPORTS*" at its place, the global airports last), read apart from
// the plug-in's code, and the readers built on it agree with it.
#include "apt_oracle.h"
#include "fuzz_support.h"
#include "net/publishers.h"
#include "scenery/apt_file.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {
fuzzsupport::TempDir g_dir;
std::string g_root;  // ends with "/"

void pack(const std::string& folder, const std::string& airports)
{
    const std::string dir = g_root + folder + "/Earth nav data";
    fs::create_directories(dir);
    fuzzsupport::writeFile(dir + "/apt.dat", "I\n1200 Version\n\n" + airports + "99\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_root = g_dir.path + "/";
    pack("Custom Scenery/EDDP Leipzig", "1 400 1 0 EDDP Leipzig\n1302 icao_code EDDP\n");
    pack("Custom Scenery/Florida/Pack", "1 30 1 0 KRSW Fort Myers\n1 10 1 0 EDDP Other\n");
    pack("Custom Scenery/Named", "1 10 1 0 XXXX Named\n1302 icao_code OIIE\n");
    pack("Global Scenery/Global Airports", "1 400 1 0 EDDP Leipzig\n1 30 1 0 KRSW Fort Myers\n1 10 1 0 LFPG\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string ini(reinterpret_cast<const char*>(data), size);
    fs::create_directories(g_root + "Custom Scenery");
    fuzzsupport::writeFile(g_root + "Custom Scenery/scenery_packs.ini", ini);
    // Finding the active file only reads.
    const fuzzsupport::ScratchWatch watch(g_dir.path, {});
    for (const char* icao : {"EDDP", "KRSW", "OIIE", "LFPG", "XXXX", "QQQQ"}) {
        const std::string active = ftg::activeAptDatFor(g_root, icao);
        const std::string plain = aptoracle::active(g_root, icao);
        FUZZ_CHECK(active == plain, std::string(icao) + ": " + active + " instead of " + plain);
        // The one pass that chooses the file reads the airport's block there too.
        const ftg::ActiveAirport found = ftg::findActiveAirport(g_root, icao);
        FUZZ_CHECK(found.file == plain, std::string(icao) + ": the one pass chose " + found.file);
        if (!plain.empty()) {
            std::string text;
            std::vector<std::string> block;
            const bool hasBlock = aptoracle::readWhole(plain, text) && aptoracle::firstBlock(text, icao, block);
            FUZZ_CHECK(found.found.hasBlock == hasBlock && found.found.rows == block,
                       std::string(icao) + ": another block than the first one of " + plain);
        }
        // An entry with a trailing backslash names the file with a doubled slash: the same file.
        std::string plainPath = active;
        for (std::size_t at; (at = plainPath.find("//")) != std::string::npos;)
            plainPath.erase(at, 1);
        const std::string folder = packFolderFor(g_root, icao);
        if (!folder.empty())
            FUZZ_CHECK(plainPath.find("/" + folder + "/Earth nav data/apt.dat") != std::string::npos,
                       std::string(icao) + ": pack " + folder + " is not the active file's " + active);
        ftg::LayoutBlock block;
        ftg::layoutFor(g_root, icao, block);
        FUZZ_CHECK(block.aptDat == active, block.aptDat);
    }
    watch.check();
    return 0;
}
