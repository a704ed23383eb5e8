// The start-up restore over a real airport's cut and manifests that a crash, another program or a
// user may leave: a pack that cannot be reached for one start, paths that leave their pack or
// spell one file twice, records that do not read, a save that fails. Every file is compared byte
// for byte afterwards.
#include "core/native_path.h"
#include "ftg/lifecycle_restore.h"
#include "ops_fixture.h"
#include "plugin/lifecycle.h"

#include <cerrno>
#include <map>

using namespace opstest;

namespace {

using Files = std::map<std::string, std::string>;

// Every regular file under the folders with its bytes, less the log.
Files filesUnder(const std::vector<std::string>& folders)
{
    // Keyed by path in a std::map, so two snapshots are equal only when the same set of files
    // holds the same bytes, whatever order the directory walk visits them in.
    Files out;
    for (const std::string& folder : folders)
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file() && e.path().filename() != "Log.txt")
                out[e.path().string()] = readFile(e.path());
    return out;
}

// The file-operation seam's status query failing with one error for every path under a folder.
std::string s_unreachable;
// The error reported for paths under s_unreachable. At 0 those paths are only counted and then
// passed on to the real stat.
int s_errno = 0;
// Counts every query under the prefix, failed or passed on, so a test can tell whether a pass
// looked at that folder at all.
int s_statsUnder = 0;
// Installed as ftg::g_fileOps.stat, so it has the seam's signature: true with size and mtime
// filled, or false with errno set.
bool statUnreachable(const char* path, std::int64_t& size, std::int64_t& mtime)
{
    // rfind(prefix, 0) == 0 is a prefix test: it only matches at position 0. The empty check is
    // needed because an empty prefix would match every path.
    if (!s_unreachable.empty() && std::string(path).rfind(s_unreachable, 0) == 0) {
        ++s_statsUnder;
        if (s_errno != 0) {
            // errno is set before returning false, as a real failed stat would leave it. The test
            // then finds its text in the log, for example "Permission denied" for EACCES.
            errno = s_errno;
            return false;
        }
    }
    // Paths outside the prefix, and counted paths while s_errno is 0, get the system's answer.
    return ftg::systemFileOps().stat(path, size, mtime);
}

// Manifest saves that fail.
std::string s_manifest;
// Only a rename whose target is exactly s_manifest fails, with ENOSPC. Every other rename, such as
// one for an apt.dat or its backup, still goes through.
bool renameFailingManifest(const char* src, const char* dst)
{
    if (std::string(dst) == s_manifest) {
        errno = ENOSPC;
        return false;
    }
    return ftg::systemFileOps().rename(src, dst);
}

// The moment a start passes to the restore. Its text appears in each expected log line as
// "lifecycle restore (startup - crash leftover)", and the manifest test tells the start from the
// stop by it.
const char* kStart = "startup - crash leftover";

}  // namespace

// Each test starts from the real OIIE airport copied out of the shared scenery. A machine without
// that data skips these tests rather than failing them.
class StartupCases : public FtgTest {
protected:
    // Filled by cutIt; expectStillCut compares the apt.dat against it.
    std::string cut;  // the cut apt.dat's bytes
    // The manifest's only record after a cut. Tests reuse it to build manifests with extra, broken
    // or respelled records around it.
    nlohmann::json record;
    void SetUp() override
    {
        FtgTest::SetUp();
        setMainThread();
        if (!fs::exists(realAirport("OIIE")))
            GTEST_SKIP() << "shared scenery data not found at " << sharedScenery();
        setAirport(readFile(realAirport("OIIE")));
    }
    // Cuts the real airport, as the plug-in does.
    void cutIt()
    {
        // An empty manifest first makes the new cut's record the only one, which the size check
        // below needs when a loop cuts again.
        writeFile(manifestPath(), "[]");
        // Puts the original bytes back, so every loop round cuts from the same airport.
        setAirport(original);
        const ftg::OpResult r = ftg::suppress(tree.root + "/", "OIIE", tree.pluginDir, ftg::scanScope());
        ASSERT_TRUE(r.ok) << r.msg;
        cut = readFile(file);
        // Without a real change, a still-cut file and a restored one would look the same to the
        // checks below.
        ASSERT_TRUE(cut != original);
        ASSERT_EQ(manifest().size(), 1u);
        record = manifest()[0];
    }
    // (Compared as booleans: a whole airport in a failure message would hide the rest.)
    void expectRestored()
    {
        // Restored means: the original bytes are back, and neither the backup (.stoplume-orig) nor
        // the mark (.stoplume-cut) is left.
        EXPECT_TRUE(readFile(file) == original);
        EXPECT_FALSE(fs::exists(file + ".stoplume-orig"));
        EXPECT_FALSE(fs::exists(file + ".stoplume-cut"));
    }
    // Still cut means: the cut bytes are in place, the backup holds the original, and the mark is
    // there.
    void expectStillCut()
    {
        EXPECT_TRUE(readFile(file) == cut);
        EXPECT_TRUE(readFile(file + ".stoplume-orig") == original);
        EXPECT_TRUE(fs::exists(file + ".stoplume-cut"));
    }
    // The pack folder that holds the airport's apt.dat under "Earth nav data", as the respelled
    // records further down show.
    std::string pack() const { return tree.root + "/Custom Scenery/Frankfurt Pack"; }
};

TEST_F(StartupCases, APackUnreachableForOneStartKeepsItsRecordAndIsRestoredWhenItIsBack)
{
    testsupport::TempDir away;
    struct Case {
        const char* name;
        int err;      // the seam's error for the pack's paths; 0: a link whose target is missing;
                      // -1: the Custom Scenery folder itself is not there (a drive not mounted)
        const char* reason;
        bool backupOnly = false;  // only the backup cannot be reached, the apt.dat is missing
    } cases[] = {
        {"permission denied", EACCES, "Permission denied"},
        {"an I/O error", EIO, "Input/output error"},
        {"too many levels of links", ELOOP, "Too many levels of symbolic links"},
        {"a linked pack whose target is missing", 0, "is a link whose target cannot be reached"},
        {"a missing apt.dat whose backup cannot be reached", EACCES, "Permission denied", true},
        {"no Custom Scenery folder", -1, "/Custom Scenery: No such file or directory"},
    };
    // Every case cuts afresh, and the manifest's bytes are kept so the test can show the failed
    // start never rewrote them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xpsim::clearLog();
        cutIt();
        // Captured right after cutIt, before the case makes the pack unreachable; the check after
        // the first start compares the manifest to these bytes.
        const std::string manifestText = readFile(manifestPath());
        {
            FileOpsOverride restoreOps;
            const std::string moved = away.str() + "/pack";
            if (c.backupOnly)
                fs::remove(file);
            if (c.err > 0) {
                // The failing prefix is the backup path alone in the backup-only case; otherwise
                // it is the whole pack folder, so every path inside it fails.
                s_unreachable = c.backupOnly ? file + ".stoplume-orig" : pack();
                s_errno = c.err;
                ftg::g_fileOps.stat = statUnreachable;
            } else if (c.err == 0) {
                // The pack is moved aside and a symlink to a target that does not exist takes its
                // name. The pack path is there, but it resolves nowhere.
                fs::rename(pack(), moved);
                fs::create_symlink(away.str() + "/not mounted", pack());
            } else {
                // The whole Custom Scenery folder is moved away, so the restore meets a missing
                // parent rather than a missing pack.
                fs::rename(tree.root + "/Custom Scenery", moved);
            }
            ftgRestoreAllSync(kStart, false);
            // Puts the moved folder back for the second start. The errno cases need nothing but
            // the cleared prefix below.
            if (c.err == 0) {
                fs::remove(pack());
                fs::rename(moved, pack());
            } else if (c.err < 0) {
                fs::rename(moved, tree.root + "/Custom Scenery");
            }
            // With an empty prefix, statUnreachable passes every path on to the real stat.
            s_unreachable.clear();
        }
        if (c.backupOnly) {
            // Nothing was written: the apt.dat stays missing and the backup keeps the original
            // bytes.
            EXPECT_FALSE(fs::exists(file));
            EXPECT_TRUE(readFile(file + ".stoplume-orig") == original);
        } else {
            expectStillCut();
        }
        // An unreachable pack is not taken for a gone one, so its record is neither dropped nor
        // saved again.
        EXPECT_EQ(readFile(manifestPath()), manifestText) << "the record stays";
        EXPECT_EQ(logCount("lifecycle restore (startup - crash leftover): FAILED " + file +
                           " - the pack cannot be reached ("), 1);
        EXPECT_TRUE(logHas(c.reason)) << c.reason;
        // "pack is gone" must not appear. That wording belongs to a pack proven gone, whose record
        // is dropped, as the next test shows.
        EXPECT_EQ(logCount("pack is gone"), 0);

        // The next start reaches it.
        ftgRestoreAllSync(kStart, false);
        // With everything reachable again, the same start restores the file and empties the
        // manifest.
        EXPECT_TRUE(logHas("lifecycle restore (startup - crash leftover): restored " + file + " - restored original apt.dat"));
        expectRestored();
        EXPECT_EQ(manifest(), nlohmann::json::array());
    }
}

TEST_F(StartupCases, APackProvenGoneLosesItsRecordAndNothingElse)
{
    // Gone as a folder, or emptied of its apt.dat and backup (the mark left behind goes too).
    for (const bool folderGone : {true, false}) {
        SCOPED_TRACE(folderGone ? "the pack's folder is gone" : "its apt.dat and backup are gone");
        xpsim::clearLog();
        cutIt();
        if (folderGone) {
            // Two ways of being gone: the whole folder removed, or only the apt.dat and its
            // backup.
            fs::remove_all(pack());
        } else {
            fs::remove(file);
            fs::remove(file + ".stoplume-orig");
        }
        ftgRestoreAllSync(kStart, false);
        EXPECT_EQ(logCount("lifecycle restore (startup - crash leftover): restored " + file +
                           " - the pack is gone (uninstalled?) - dropped its record"), 1);
        EXPECT_EQ(manifest(), nlohmann::json::array());
        // The mark left behind in the second case is removed as well.
        EXPECT_FALSE(fs::exists(file + ".stoplume-cut"));
        // Both cases removed the apt.dat, so it is written again before the next round or the end
        // of the test.
        setAirport(original);
    }
}

TEST_F(StartupCases, OnlyPathsOfTheSimulatorsScenerySpelledOnceAreActedOn)
{
    testsupport::TempDir away;
    // planted, and must stay
    testsupport::keepsFile("/Outside/Earth nav data/apt.dat.stoplume-");
    testsupport::keepsFile("/Leftovers/Earth nav data/apt.dat.stoplume-");
    // A lexical way from the Custom Scenery folder up to the file system's root.
    std::string up;
    // Adds one "/.." for each part of the path below the root. For "/tmp/t/Custom Scenery" the
    // parts are "/", "tmp", "t" and "Custom Scenery", which gives "/../../..". That leads
    // lexically back to "/", and the absolute outside path is then appended after it.
    for (const auto& part : fs::path(tree.root + "/Custom Scenery"))
        if (part != "/")
            up += "/..";
    // The outside file sits in the temp folder away, not under the simulator tree, so reaching it
    // needs the '..' path or its own absolute name.
    const std::string outside = away.str() + "/Outside/Earth nav data/apt.dat";
    // Other is a folder under Custom Scenery with no cut of ours. The '.', empty-component and
    // relative cases all name its apt.dat.
    const std::string other = tree.root + "/Custom Scenery/Other/Earth nav data/apt.dat";
    struct Case {
        const char* name;
        std::string path;
        const char* refusal;
    } cases[] = {
        {"'..' out of the scenery, over a backup", tree.root + "/Custom Scenery" + up + outside, "the path has a '..' component"},
        {"'..' over a folder of leftovers", tree.root + "/Custom Scenery" + up + away.str() + "/Leftovers/Earth nav data/apt.dat",
         "the path has a '..' component"},
        {"a '.' component", tree.root + "/Custom Scenery/./Other/Earth nav data/apt.dat", "the path has a '.' component"},
        {"an empty component", tree.root + "/Custom Scenery//Other/Earth nav data/apt.dat", "the path has an empty component"},
        {"a relative path", "Custom Scenery/Other/Earth nav data/apt.dat", "a relative path"},
        {"outside the simulator's scenery", outside,
         "not a pack of this simulator's scenery (under Custom Scenery, named in scenery_packs.ini or the global airports)"},
    };
    // Someone else's file, plus a backup beside it that a restore would copy over it. Both must
    // keep their bytes.
    writeFile(outside, "theirs");
    writeFile(outside + ".stoplume-orig", "would overwrite theirs");
    // Leftovers with every suffix the restore uses; none of them may be removed or changed.
    for (const char* suffix : {".stoplume-cut", ".stoplume-tmp", ".stoplume-part", ".stoplume-orig.stoplume-part"})
        writeFile(away.str() + "/Leftovers/Earth nav data/apt.dat" + suffix, "kept");
    // A backup under Other with no cut behind it, which must also stay as it is.
    writeFile(other + ".stoplume-orig", "no pack of ours");
    snap.mayChange("Custom Scenery/Other/*");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xpsim::clearLog();
        cutIt();
        // Beside the real cut, whose record comes after it.
        writeFile(manifestPath(), nlohmann::json::array({{{"file", c.path}, {"icao", "XXXX"}}, record}).dump());
        // Byte-for-byte picture of everything under away and Other, compared after the start.
        const Files before = filesUnder({away.str(), tree.root + "/Custom Scenery/Other"});
        ftgRestoreAllSync(kStart, false);
        EXPECT_EQ(filesUnder({away.str(), tree.root + "/Custom Scenery/Other"}), before);
        EXPECT_EQ(logCount("lifecycle restore (startup - crash leftover): FAILED " + c.path + " - restore refused: " +
                           c.refusal + " (listed in ftg_manifest.json)"), 1);
        expectRestored();
        // Only the refused record is kept; the real cut's record is gone because it was restored.
        EXPECT_EQ(manifest(), nlohmann::json::array({{{"file", c.path}, {"icao", "XXXX"}}})) << "the refused record stays";
    }

    // One file under three spellings is one record: restored once, every spelling's record gone.
    xpsim::clearLog();
    cutIt();
    // The same file written three ways: once through "/./", once plainly, and once with "//".
    nlohmann::json dotted = record, doubled = record;
    dotted["file"] = pack() + "/./Earth nav data/apt.dat";
    doubled["file"] = tree.root + "/Custom Scenery//Frankfurt Pack/Earth nav data/apt.dat";
    writeFile(manifestPath(), nlohmann::json::array({dotted, record, doubled}).dump());
    ftgRestoreAllSync(kStart, false);
    // A single lifecycle line in all shows the three spellings were taken as one file. The two
    // respelled ones were neither refused nor restored again.
    EXPECT_EQ(logCount("lifecycle restore"), 1);
    EXPECT_EQ(logCount("restored " + file + " - restored original apt.dat"), 1);
    expectRestored();
    EXPECT_EQ(manifest(), nlohmann::json::array());
}

TEST_F(StartupCases, NoCutIsMadeThroughAPathTheRestoreWouldRefuse)
{
    // The pack list names the pack through "/./", so the cut finds the airport by a spelling the
    // restore refuses.
    writeFile(tree.root + "/Custom Scenery/scenery_packs.ini",
              "I\n1000 Version\nSCENERY\n\nSCENERY_PACK Custom Scenery/./Frankfurt Pack/\n");
    snap.take(tree.root);  // the pack list is the test's
    const std::string spelled = tree.root + "/Custom Scenery/./Frankfurt Pack/Earth nav data/apt.dat";
    const ftg::OpResult r = ftg::suppress(tree.root + "/", "OIIE", tree.pluginDir, ftg::scanScope());
    EXPECT_FALSE(r.ok);
    // The cut refuses with the same reason the restore gives for such a path, and says that
    // nothing was cut.
    EXPECT_EQ(r.msg, "cannot cut " + spelled + ": the path has a '.' component - nothing was cut");
    EXPECT_TRUE(readFile(file) == original);
    EXPECT_FALSE(fs::exists(file + ".stoplume-orig"));
    EXPECT_FALSE(fs::exists(file + ".stoplume-cut"));
    EXPECT_EQ(manifest(), nlohmann::json::array());
}

TEST_F(StartupCases, ARecordThatDoesNotReadIsRefusedAloneAndKept)
{
    struct Case {
        const char* name;
        std::string bad;  // the record's bytes
        const char* cause;
    } cases[] = {
        {"bytes that are not UTF-8", "{\"file\": \"/X/Sc\xe9nery/Earth nav data/apt.dat\", \"icao\": \"XXXX\"}", "UTF-8"},
        {"a NUL byte", std::string("{\"file\": \"/X/a") + '\0' + "b/Earth nav data/apt.dat\"}", "control character"},
        {"a trailing comma", "{\"file\": \"/X/Earth nav data/apt.dat\",}", "parse error"},
    };
    testsupport::keepsFile("/ftg_manifest.json");  // a record that does not read stays
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xpsim::clearLog();
        cutIt();
        // The unreadable record comes first, then the real one, inside a single array.
        writeFile(manifestPath(), "[" + c.bad + ",\n" + record.dump() + "]");
        for (const char* moment : {kStart, "plugin stop"}) {
            // Each case runs twice: at the start, and at a plugin stop. The second argument is
            // true only for the stop.
            ftgRestoreAllSync(moment, std::string(moment) != kStart);
            EXPECT_EQ(logCount(std::string("lifecycle restore (") + moment +
                               "): FAILED a record of ftg_manifest.json - it cannot be read ("), 1);
            EXPECT_TRUE(logHas(c.cause)) << c.cause;
        }
        // The real record is restored once over both passes; the stop finds nothing more to do for
        // it.
        EXPECT_EQ(logCount("restored " + file + " - restored original apt.dat"), 1);
        expectRestored();
        // The manifest is saved again holding only the unreadable record, with its bytes intact,
        // in the format "[\n " + bytes + "\n]".
        EXPECT_EQ(readFile(manifestPath()), "[\n " + c.bad + "\n]") << "its bytes, and nothing of the restored record";
    }

    // A manifest the start cannot read at all names why, and is never written.
    const std::string deep = "[" + std::string(70, '[') + std::string(70, ']') + "," + record.dump() + "]";
    for (const std::string& text : {deep, "[" + record.dump()}) {
        xpsim::clearLog();
        cutIt();
        writeFile(manifestPath(), text);
        ftgRestoreAllSync(kStart, false);
        EXPECT_EQ(logCount("lifecycle restore (startup - crash leftover): cannot read ftg_manifest.json ("), 1);
        // An empty pair of brackets would mean the failure was logged without its cause.
        EXPECT_EQ(logCount("cannot read ftg_manifest.json () - nothing restored"), 0) << "the cause is named";
        EXPECT_EQ(readFile(manifestPath()), text);
        expectStillCut();
        // The backup and mark of this round's cut are removed, so the next cutIt begins without
        // them.
        fs::remove(file + ".stoplume-orig");
        fs::remove(file + ".stoplume-cut");
    }
    // The test leaves an empty manifest rather than the last text that could not be read.
    writeFile(manifestPath(), "[]");
}

TEST_F(StartupCases, AMarkThatIsNoMarkIsReadNoFurtherAndTheRecordVouchesForTheCut)
{
    for (const bool endless : {false, true}) {
        SCOPED_TRACE(endless ? "a link to an endless device" : "a sparse 256 MiB mark");
        xpsim::clearLog();
        cutIt();
        const std::string mark = file + ".stoplume-cut";
        if (endless) {
            fs::remove(mark);
            // A symlink to /dev/zero: reading it would never reach an end.
            fs::create_symlink("/dev/zero", mark);
        } else {
            // 256 << 20 gives 268,435,456 bytes, set by resizing the file rather than writing it.
            fs::resize_file(mark, std::uintmax_t(256) << 20);
        }
        ftgRestoreAllSync(kStart, false);
        // Log lines are flushed before counting, so queued ones are counted too.
        flushLogQueue();
        EXPECT_EQ(logCount(mark + " is no cut mark ("), 1);
        // The record alone is enough: the file is restored even though the mark was rejected.
        EXPECT_TRUE(logHas("restored " + file + " - restored original apt.dat"));
        expectRestored();
        // The link posing as a mark is removed, not left in place.
        EXPECT_FALSE(fs::is_symlink(mark));
    }
}

TEST_F(StartupCases, AFailedManifestSaveIsSaidOnceAndThePassWaitsForAChange)
{
    // A gone pack's record that cannot be dropped: the stop and disable after the first say
    // nothing more and do not look at the pack again, until the manifest changes.
    const std::string gone = tree.root + "/Custom Scenery/Gone/Earth nav data/apt.dat";
    const nlohmann::json records = nlohmann::json::array({{{"file", gone}, {"icao", "GONE"}}});
    // One record, for a pack folder that was never created.
    ASSERT_TRUE(ftg::saveManifest(tree.pluginDir, records));
    FileOpsOverride restoreOps;
    s_manifest = manifestPath();
    // Stats under Gone are counted but not failed (s_errno is 0), so the real stat reports the
    // folder missing. Only the manifest save fails.
    s_unreachable = tree.root + "/Custom Scenery/Gone";
    s_errno = 0;
    ftg::g_fileOps.rename = renameFailingManifest;
    ftg::g_fileOps.stat = statUnreachable;
    const std::string said = "could not drop the record(s) of 1 cut(s) whose pack is gone from ftg_manifest.json";
    // Three passes at non-start moments; the failed drop must be reported only once across all of
    // them.
    for (const char* moment : {"plugin disable", "plugin stop", "plugin disable"}) {
        ftgRestoreAllSync(moment, true);
        EXPECT_EQ(logCount(said), 1) << moment;
    }
    EXPECT_EQ(logCount("lifecycle restore"), 1);
    // With the counter reset, a fourth pass on the same manifest must not stat anything under
    // Gone.
    s_statsUnder = 0;
    ftgRestoreAllSync("plugin stop", true);
    EXPECT_EQ(s_statsUnder, 0) << "the pass is not repeated";
    // A change of the manifest: the pass runs again.
    writeFile(manifestPath(), nlohmann::json::array({records[0], records[0]}).dump());
    ftgRestoreAllSync("plugin stop", true);
    EXPECT_EQ(logCount(said), 2);
    EXPECT_GT(s_statsUnder, 0);
    s_unreachable.clear();
    // The real seam is back, so the start's save succeeds and the record goes.
    ftg::g_fileOps = ftg::systemFileOps();
    ftgRestoreAllSync(kStart, false);
    EXPECT_EQ(manifest(), nlohmann::json::array()) << "a start always runs the pass";
}
