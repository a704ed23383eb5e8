// The start-up, stop and disable restore over a manifest and an operation's note as a crash, the
// Stoplume Launcher or anyone else may leave them, in a scratch simulator tree with a real cut,
// another pack, the global airports and a folder outside the scenery: after each input no file
// changed but the apt.dat family of a recorded pack of the simulator's scenery and the plug-in's
// own files, and the tree holds no temporary.
//
// The input: the manifest, a line "----", the note, a line "----", one byte whose low bit chooses a
// stop over a start. "@ROOT@" in it stands for the simulator's folder, "@AWAY@" for the folder
// outside it.
#include "fuzz_support.h"
#include "ftg/lifecycle_restore.h"
#include "scenery/apt_file.h"
#include "scenery/durable.h"

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fuzzsupport::TempDir g_dir;
xpsim::Tree g_tree;
std::string g_away;

const char* const kFamily[] = {"", ".stoplume-orig", ".stoplume-cut", ".stoplume-tmp", ".stoplume-part",
                               ".stoplume-orig.stoplume-part", ".stoplume-cut.stoplume-tmp"};

std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

void put(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    fuzzsupport::writeFile(path, text);
}

// The tree every input starts from: a cut pack with its backup, mark and record's numbers, an
// uncut pack, the global airports, and outside the scenery an apt.dat with a backup and a mark
// that no restore may touch.
void resetTree()
{
    const std::string cs = g_tree.root + "/Custom Scenery/";
    put(cs + "scenery_packs.ini", "I\n1000 Version\nSCENERY\n\nSCENERY_PACK Custom Scenery/Cut Pack/\n"
                                  "SCENERY_PACK_DISABLED Custom Scenery/Other Pack/\nSCENERY_PACK *GLOBAL_AIRPORTS*\n");
    const std::string cut = cs + "Cut Pack/Earth nav data/apt.dat";
    put(cut, "I\n1200 x\n\n1 100 0 0 ZZCT cut\n111 1 1    \n99\n");
    put(cut + ".stoplume-orig", "I\n1200 x\n\n1 100 0 0 ZZCT cut\n111 1 1 101\n99\n");
    std::int64_t size = 0, mtime = 0;
    ftg::fileStat(cut, size, mtime);
    ftg::writeMark(cut, size, mtime);
    put(cs + "Other Pack/Earth nav data/apt.dat", "I\n1200 x\n\n1 100 0 0 ZZOT other\n99\n");
    put(ftg::globalAptDat(g_tree.root + "/"), "I\n1200 x\n\n1 100 0 0 ZZGL global\n99\n");
    const std::string outside = g_away + "/Outside/Earth nav data/apt.dat";
    put(outside, "theirs");
    put(outside + ".stoplume-orig", "would overwrite theirs");
    put(outside + ".stoplume-cut", "6 0\n");
    put(g_away + "/data.txt", "precious");
}

// The relative paths (to the watched folder) that the restore may change: the families of every
// recorded file it may act on, and the plug-in's own files.
void allowFamilies(const std::string& text, const std::set<std::string>& packs, std::vector<std::string>& allowed)
{
    const auto allowFile = [&](const std::string& file) {
        if (!ftg::cutPathRefusal(file).empty() || !ftg::sceneryTieRefusal(g_tree.root + "/", file, packs).empty())
            return;
        const std::string base = g_dir.path + "/";
        if (file.compare(0, base.size(), base) != 0)
            return;
        for (const char* suffix : kFamily)
            allowed.push_back(file.substr(base.size()) + suffix);
    };
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        json records;
        ftg::ManifestFaults faults;
        fuzzsupport::writeFile(g_dir.path + "/probe/ftg_manifest.json", text);
        ftg::readManifest(g_dir.path + "/probe", records, &faults);
        doc = records;
    }
    const auto visit = [&](const json& rec) {
        if (rec.is_object())
            allowFile(ftg::recordStr(rec, "file"));
    };
    if (doc.is_array())
        for (const json& rec : doc)
            visit(rec);
    else
        visit(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = [] {
        g_tree = fuzzsupport::startLinkedPlugin(g_dir.path + "/X-Plane 12");
        g_away = g_dir.path + "/away";
        fs::create_directories(g_dir.path + "/probe");
        return true;
    }();
    (void)started;
    std::string input(reinterpret_cast<const char*>(data), size);
    input = replaceAll(replaceAll(input, "@ROOT@", g_tree.root), "@AWAY@", g_away);
    const std::vector<std::string> parts = fuzzsupport::splitParts(input, 3);
    const std::string manifest = parts[0];
    const std::string note = parts.size() > 1 ? parts[1] : std::string();
    const bool atStop = parts.size() > 2 && !parts[2].empty() && (parts[2][0] & 1);

    resetTree();
    const std::string own = g_tree.pluginDir;
    fs::remove(own + "/ftg_inflight.json");
    fuzzsupport::writeFile(ftg::manifestPath(own), manifest);
    if (parts.size() > 1)
        fuzzsupport::writeFile(own + "/ftg_inflight.json", note);

    const std::set<std::string> packs = ftg::listedPackFiles(g_tree.root + "/");
    std::vector<std::string> allowed = {"X-Plane 12/Resources/plugins/Stoplume/*", "X-Plane 12/Log.txt", "probe/*"};
    allowFamilies(manifest, packs, allowed);
    allowFamilies(note, packs, allowed);
    const fuzzsupport::ScratchWatch watch(g_dir.path, allowed);
    ftgRestoreAllSync(atStop ? "plugin stop" : "startup - crash leftover", atStop);
    flushLogQueue();
    watch.check();
    xpsim::clearLog();
    return 0;
}
