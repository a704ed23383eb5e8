// Paths from outside files (a pack entry, a manifest record, the note of a running operation) that
// name something the surgery does not own: run through a suppress, a restore and the start-up
// recovery, the files on the disk afterwards are what they were, byte for byte; the paths the
// surgery writes itself, inside the simulator's folder or outside it, keep working.
#include "core/native_path.h"
#include "ftg/lifecycle_restore.h"
#include "ops_fixture.h"

#include <map>

using namespace opstest;

namespace {

using Snapshot = std::map<std::string, std::string>;

// Every file under the folders with its bytes, less the plug-in's own folder, the log and the pack
// list (which the cases write).
Snapshot snapshot(const std::vector<std::string>& folders, const std::string& skip)
{
    Snapshot out;
    for (const std::string& folder : folders)
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            const std::string p = e.path().string();
            if (e.is_regular_file() && p.compare(0, skip.size(), skip) != 0 && e.path().filename() != "Log.txt" &&
                e.path().filename() != "scenery_packs.ini")
                out[p] = readFile(e.path());
        }
    return out;
}

std::string withNul(const std::string& a, const std::string& b)
{
    return a + std::string(1, '\0') + b;
}

}  // namespace

class HostilePaths : public FtgTest {
protected:
    testsupport::TempDir away;  // a folder outside the simulator's
    std::string victim;
    void SetUp() override
    {
        FtgTest::SetUp();
        setMainThread();
        victim = away.str() + "/Victim";
        // The victim's temporary files are planted on purpose, and must be there untouched at the end.
        testsupport::keepsFile("/Victim/notes.txt.stoplume-");
        snap.mayChange("Custom Scenery/scenery_packs.ini").mayChange("Custom Scenery/Tab\tPack/*");
        // What a path cut short at its NUL would name, and the temporary files beside a file that
        // is no apt.dat.
        writeFile(victim + "/data.txt", "precious");
        writeFile(victim + "/Earth nav data/apt.dat", litAirport());
        for (const char* suffix : {"", ".stoplume-tmp", ".stoplume-part", ".stoplume-orig", ".stoplume-orig.stoplume-part"})
            writeFile(victim + "/notes.txt" + suffix, std::string("mine") + suffix);
        writeFile(tree.root + "/Custom Scenery/Tab\tPack/Earth nav data/apt.dat", litAirport());
        writeFile(away.str() + "/Outside Pack/Earth nav data/apt.dat", litAirport());
    }
    Snapshot files() const { return snapshot({tree.root, away.str()}, tree.pluginDir); }
    void packs(const std::string& entry, bool disabled = false)
    {
        writeFile(tree.root + "/Custom Scenery/scenery_packs.ini",
                  "I\n1000 Version\nSCENERY\n\n" +
                      (entry.empty() ? "" : (disabled ? "SCENERY_PACK_DISABLED " : "SCENERY_PACK ") + entry + "\n"));
    }
};

TEST_F(HostilePaths, OnlyTheSurgerysOwnPathsAreActedOn)
{
    struct Case {
        const char* name;
        std::string entry;  // the pack entry naming the path ("" for none)
        std::string path;   // the apt.dat path, as a record or the note names it
        bool works;         // the surgery's own kind of path
        bool listed;        // a pack still names it at the restore and the recovery
        bool disabled = false;  // the pack is named disabled
    } cases[] = {
        {"a NUL at the end", withNul(victim + "/Earth nav data/apt.dat", ""),
         withNul(victim + "/Earth nav data/apt.dat", "/Earth nav data/apt.dat"), false, true},
        {"a NUL in the middle", withNul(victim + "/data.txt", "x"), withNul(victim + "/data.txt", "/Earth nav data/apt.dat"),
         false, true},
        {"a tab in the pack's folder", "Custom Scenery/Tab\tPack/", tree.root + "/Custom Scenery/Tab\tPack/Earth nav data/apt.dat",
         true, true},
        {"no apt.dat", "", victim + "/notes.txt", false, false},
        {"outside the simulator's folder, named by a pack", away.str() + "/Outside Pack/",
         away.str() + "/Outside Pack/Earth nav data/apt.dat", true, true},
        {"outside the simulator's folder, named by a disabled pack", away.str() + "/Outside Pack/",
         away.str() + "/Outside Pack/Earth nav data/apt.dat", true, true, true},
    };
    const std::string note = tree.pluginDir + "/ftg_inflight.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xpsim::clearLog();
        fs::remove(manifestPath());
        packs(c.entry);
        const Snapshot pristine = files();
        const auto refusedLine = [&](const std::string& source) {
            const auto t = xpsim::logTexts();
            return std::any_of(t.begin(), t.end(), [&](const std::string& l) {
                return l.find(source) != std::string::npos && l.find(escapeControl(c.path)) != std::string::npos;
            });
        };
        if (!c.works) {
            // Suppress: the entry is passed over with one line showing the byte, and nothing is touched.
            if (!c.entry.empty()) {
                EXPECT_FALSE(ftg::suppress(tree.root + "/", "EDDF", tree.pluginDir, ftg::scanScope()).ok);
                EXPECT_EQ(files(), pristine) << "suppress";
                EXPECT_EQ(logCount("scenery_packs.ini line 5: the pack path holds a NUL byte - passed over: " +
                                   escapeControl(c.entry)), 1);
            }
            const ftg::OpResult r = ftg::restoreFile(c.path, tree.pluginDir, false);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.msg.rfind("restore refused: ", 0), 0u) << r.msg;
            EXPECT_EQ(files(), pristine) << "restore";
            // The start-up recovery, from a record and from the note.
            writeFile(manifestPath(), nlohmann::json::array({{{"file", c.path}, {"icao", "EDDF"}}}).dump());
            ftgRestoreAllSync("startup - crash leftover", false);
            EXPECT_EQ(files(), pristine) << "recovery from the manifest";
            EXPECT_TRUE(refusedLine("(listed in ftg_manifest.json)"));
            writeFile(manifestPath(), "[]");
            writeFile(note, nlohmann::json{{"icao", "EDDF"}, {"file", c.path}}.dump());
            ftgRestoreAllSync("startup - crash leftover", false);
            EXPECT_EQ(files(), pristine) << "recovery from the note";
            EXPECT_TRUE(refusedLine("ftg_inflight.json names "));
            EXPECT_FALSE(fs::exists(note));
            continue;
        }
        // The surgery's own paths: a cut, then its restore, the recovery of a recorded cut and of
        // an unrecorded one, each leaving the tree as it was.
        const auto cut = [&] {
            packs(c.entry);
            ASSERT_TRUE(ftg::suppress(tree.root + "/", "EDDF", tree.pluginDir, ftg::scanScope()).ok);
            EXPECT_NE(readFile(c.path), litAirport());
            EXPECT_EQ(readFile(c.path + ".stoplume-orig"), litAirport());
            packs(c.listed ? c.entry : "", c.disabled);
        };
        cut();
        const ftg::OpResult r = ftg::restoreFile(c.path, tree.pluginDir, false);
        EXPECT_TRUE(r.ok) << r.msg;
        EXPECT_EQ(files(), pristine) << "restore";
        cut();
        ftgRestoreAllSync("startup - crash leftover", false);
        EXPECT_EQ(files(), pristine) << "recovery from the manifest";
        cut();
        writeFile(manifestPath(), "[]");
        writeFile(note, nlohmann::json{{"icao", "EDDF"}, {"file", c.path}}.dump());
        ftgRestoreAllSync("startup - crash leftover", false);
        EXPECT_EQ(files(), pristine) << "recovery from the note";
        EXPECT_EQ(logCount("refused"), 0);
    }
}
