// The lifecycle restore over manifests of the plug-in's and the launcher's records, the restore at
// start of a cut a crash left behind, and the launcher-ownership test.
#include "ftg/lifecycle_restore.h"
#include "ftg/manifest_view.h"
#include "ops_fixture.h"

using namespace opstest;

namespace {

// A restore that succeeds unless the path names a "fails" folder; it records what it was asked.
std::vector<std::string> s_restored;
// Stands in for g_ftgOps.restoreFile: it appends each file it is asked for to s_restored in call
// order and ignores the other two arguments. It succeeds unless the path contains "/fails/", so in
// the first test f fails while a and b succeed.
ftg::OpResult recordingRestore(const std::string& file, const std::string&, bool)
{
    s_restored.push_back(file);
    ftg::OpResult r;
    r.file = file;
    r.ok = file.find("/fails/") == std::string::npos;
    r.msg = r.ok ? "restored original apt.dat" : "restore copy failed";
    return r;
}

}  // namespace

// Besides the shared FtgTest setup, it empties s_restored. That vector lives at namespace level
// and would otherwise carry one test's restore calls into the next test's expectations.
class LifecycleRestore : public FtgTest {
protected:
    void SetUp() override
    {
        FtgTest::SetUp();
        setMainThread();
        s_restored.clear();
    }
};

TEST_F(LifecycleRestore, ManifestRecordsAreRestoredByOwnerAndMoment)
{
    testsupport::keepsFile("/ftg_manifest.json");  // the unreadable manifest of one case stays as it was
    snap.mayChange("Resources/plugins/Stoplume/slm_taken.json");  // written by each case, taken by some
    // each case's recorded files (a record of a pack that is gone is dropped without a restore)
    snap.mayChange("Custom Scenery/A/*").mayChange("Custom Scenery/B/*").mayChange("Custom Scenery/fails/*");
    // f sits under a "fails" folder, so recordingRestore reports its restore as failed. This is
    // how the failed launcher restore case is produced.
    const std::string a = tree.root + "/Custom Scenery/A/Earth nav data/apt.dat",
                      b = tree.root + "/Custom Scenery/B/Earth nav data/apt.dat",
                      f = tree.root + "/Custom Scenery/fails/Earth nav data/apt.dat";
    // The third case expects this line exactly once, for three launcher records whose quitrestore
    // is absent, false or the string "yes". So the line is written once per call, not once per
    // record, and a non-boolean value does not count as restore-on-quit.
    const std::string quit = "lifecycle restore (plugin stop): restore-on-quit is off";
    // restored is the exact, ordered list of files recordingRestore must see. takenKept says
    // whether slm_taken.json survives. quitLines is how many times the restore-on-quit line
    // appears.
    struct Case {
        const char* name;
        std::string manifest;
        bool atStop;
        std::vector<std::string> restored;
        bool takenKept;
        int quitLines;
        std::string line = "";  // a further line the restore writes
    } cases[] = {
        {"two records of one file: one restore", R"([{"file": ")" + a + R"(", "icao": "AAAA", "owner": "plugin"},
            {"file": ")" + a + R"(", "icao": "AAAB"}])", false, {a}, true, 0},
        {"at start a launcher record is neither restored nor mentioned",
         R"([{"file": ")" + b + R"(", "owner": "launcher", "quitrestore": true}, {"file": ")" + a + R"("}])", false, {a}, true, 0},
        {"at stop, launcher records without restore-on-quit give one line",
         R"([{"file": ")" + a + R"(", "owner": "launcher"}, {"file": ")" + b + R"(", "owner": "launcher", "quitrestore": false},
            {"file": ")" + f + R"(", "owner": "launcher", "quitrestore": "yes"}])", true, {}, true, 1},
        {"at stop, a launcher record to restore and one to keep: the taken runs go",
         R"([{"file": ")" + a + R"(", "owner": "launcher", "quitrestore": true}, {"file": ")" + b + R"(", "owner": "launcher"}])",
         true, {a}, false, 0},
        {"a failed launcher restore keeps the taken runs",
         R"([{"file": ")" + a + R"(", "owner": "launcher", "quitrestore": true}, {"file": ")" + f + R"(", "owner": "launcher", "quitrestore": true}])",
         true, {a, f}, true, 0},
        {"malformed records are passed over, the others restored",
         R"([5, {"file": 7}, {"file": ")" + b + R"(", "owner": 1}, {"icao": "XXXX"}, {"file": ""}, {"file": ")" + a + R"("}])",
         false, {a}, true, 0, "passed over 3 malformed record(s) in ftg_manifest.json"},
        {"an unreadable manifest restores nothing", R"([{"file": ")" + a + R"(")", false, {}, true, 0,
         "cannot read ftg_manifest.json ([json.exception.parse_error.101] parse error at line 1, column "},
    };
    // Every case uses the recording restore. The fixture's TearDown sets g_ftgOps back to
    // sceneryOperations().
    g_ftgOps.restoreFile = recordingRestore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh simulator and tree for each case, so the log counts below see only this case's
        // lines.
        xpsim::reset();
        xpsim::makeTree(tree.root);
        s_restored.clear();
        writeFile(manifestPath(), c.manifest);
        writeFile(tree.pluginDir + "/slm_taken.json", "{}");
        // All three apt.dat files exist in every case. Otherwise their records would be dropped as
        // packs that are gone, and never reach recordingRestore.
        for (const std::string& p : {a, b, f})
            writeFile(p, "cut");
        // The reason text is written into every log line, as in "lifecycle restore (plugin stop):
        // ...". The flag is true only for the stop cases.
        ftgRestoreAllSync(c.atStop ? "plugin stop" : "startup - crash leftover", c.atStop);
        // The comparison is ordered and counts repeats. So the first case's two records of a must
        // produce a single call.
        EXPECT_EQ(s_restored, c.restored);
        EXPECT_EQ(fs::exists(tree.pluginDir + "/slm_taken.json"), c.takenKept);
        EXPECT_EQ(logCount(quit), c.quitLines);
        for (const std::string& file : c.restored)
            EXPECT_EQ(logCount(" " + file + " - "), 1) << file;
        // At start, no line may mention "launcher", not even for the second case's launcher record
        // that has quitrestore true.
        if (!c.atStop) {
            EXPECT_EQ(logCount("launcher"), 0);
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(logHas(c.line)) << c.line;
        }
    }
}

// The test runs at exactly kRestoreMaxFiles records and at one more. Both runs restore
// kRestoreMaxFiles files, and only the second writes the line saying the rest stay.
TEST_F(LifecycleRestore, OneCallRestoresAtMostItsBoundOfFilesAndSaysTheRestStay)
{
    snap.mayChange("Custom Scenery/R*");
    g_ftgOps.restoreFile = recordingRestore;
    for (const std::size_t listed : {kRestoreMaxFiles, kRestoreMaxFiles + 1}) {
        SCOPED_TRACE(listed);
        // Only the log is cleared between the two passes. The manifest written at the end of the
        // loop body replaces the previous pass's manifest.
        xpsim::clearLog();
        s_restored.clear();
        nlohmann::json records = nlohmann::json::array();
        for (std::size_t i = 0; i < listed; ++i) {
            // Each record gets its own pack folder (R0, R1, ...). These are covered by the "Custom
            // Scenery/R*" allowance.
            const std::string f = tree.root + "/Custom Scenery/R" + std::to_string(i) + "/Earth nav data/apt.dat";
            writeFile(f, "cut");
            records.push_back({{"file", f}});
        }
        // The records carry only "file", with no owner. Such records are restored at start, like
        // the record of a in the first case.
        writeFile(manifestPath(), records.dump());
        ftgRestoreAllSync("startup - crash leftover", false);
        EXPECT_EQ(s_restored.size(), kRestoreMaxFiles);
        EXPECT_EQ(logHas("more than 256 files listed - the rest stay for the next restore"), listed > kRestoreMaxFiles);
    }
}

// No recording seam is installed here, so the fixture's real restore from sceneryOperations()
// runs.
TEST_F(LifecycleRestore, ALauncherRestoreRefusedForItsPathKeepsTheTakenRuns)
{
    // The real restore: a launcher record that does not name an apt.dat is refused.
    const std::string other = tree.root + "/Custom Scenery/Frankfurt Pack/notes.txt";
    writeFile(other, "mine");
    // A backup sits beside the file, so the refusal comes from the path check alone. The test then
    // demands that both the file and the backup keep their text.
    writeFile(other + ".stoplume-orig", "overwrite me");
    writeFile(manifestPath(), R"([{"file": ")" + other + R"(", "icao": "EDDF", "owner": "launcher", "quitrestore": true}])");
    writeFile(tree.pluginDir + "/slm_taken.json", "{}");
    // The snapshot is taken after the planting. TearDown's snap.check() then requires the refused
    // file, its backup and slm_taken.json to be unchanged.
    snap.take(tree.root);  // the refused file, the backup beside it and the taken runs stay as they are
    ftgRestoreAllSync("plugin stop", true);
    EXPECT_TRUE(logHas("lifecycle restore (plugin stop): FAILED " + other + " - restore refused: not an apt.dat path"));
    // A refused path counts as a launcher restore that failed. As in the first test's failed case,
    // slm_taken.json is kept.
    EXPECT_TRUE(logHas("lifecycle restore (plugin stop): slm_taken.json kept - 1 launcher cut(s) could not be restored"));
    EXPECT_EQ(readFile(other), "mine");
    EXPECT_TRUE(fs::exists(tree.pluginDir + "/slm_taken.json"));
}

TEST_F(LifecycleRestore, StartWithARecordedCutRestoresItByteForByte)
{
    // CRLF line ends, so the byte comparison after the restore also covers the line endings.
    setAirport(litAirport("\r\n"));
    ftg::SuppressScope scope = ftg::scanScope();
    // The real suppress cuts the file and records it. The next check confirms the file really
    // changed before the start runs.
    ASSERT_TRUE(ftg::suppress(tree.root + "/", "EDDF", tree.pluginDir, scope).ok);
    ASSERT_NE(readFile(file), original);
    // Starting the plug-in runs the crash-leftover restore. The expected log line carries the
    // "startup - crash leftover" reason.
    xpsim::start();
    EXPECT_TRUE(logHas("lifecycle restore (startup - crash leftover): restored " + file + " - restored original apt.dat"));
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(manifest(), nlohmann::json::array());
    EXPECT_FALSE(fs::exists(file + ".stoplume-orig"));
    EXPECT_FALSE(fs::exists(file + ".stoplume-cut"));
    // After the stop, the only "lifecycle restore" line is the start's own. The stop finds an
    // empty manifest and writes nothing.
    stopClean();
    EXPECT_EQ(logCount("lifecycle restore"), 1) << "stop finds nothing left to restore";
}

TEST_F(LifecycleRestore, AnUnrecordedCutOfAnInterruptedOperationIsRestoredAtStart)
{
    // The state a crash between replacing the apt.dat and recording the cut leaves: a cut file, its
    // backup and mark, temporary files, no record; and the note of the running suppress.
    const std::string note = tree.pluginDir + "/ftg_inflight.json";
    ASSERT_TRUE(ftg::suppress(tree.root + "/", "EDDF", tree.pluginDir, ftg::scanScope()).ok);
    // The suppress recorded its cut, and overwriting the manifest with an empty array erases that
    // record. The cut file, its backup and its mark stay, as a crash before the record was written
    // would leave them.
    writeFile(manifestPath(), "[]");
    // One temporary sits beside each file an operation may write: the apt.dat, the cut mark, the
    // manifest, EDDF's lights file and the note. Every one of them must be gone after the start.
    const std::vector<std::string> strays = {file + ".stoplume-tmp", file + ".stoplume-cut.stoplume-tmp",
                                             manifestPath() + ".stoplume-tmp",
                                             tree.pluginDir + "/ftg_lights_EDDF.json.stoplume-tmp", note + ".stoplume-tmp"};
    for (const std::string& p : strays)
        writeFile(p, "x");
    // A note with icao and file is the only pointer the start has to this unrecorded cut.
    writeFile(note, nlohmann::json{{"icao", "EDDF"}, {"file", file}}.dump());
    ftgRestoreAllSync("startup - crash leftover", false);
    EXPECT_TRUE(logHas("lifecycle restore (startup - crash leftover): restored " + file + " - restored original apt.dat"));
    EXPECT_EQ(readFile(file), original);
    for (const std::string& p : strays)
        EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_FALSE(fs::exists(note));
    EXPECT_FALSE(fs::exists(file + ".stoplume-orig"));

    // A note that does not read is ignored with a line; a launcher's recorded cut of the noted file
    // is not the start's to restore.
    writeFile(note, "[\"EDDF\"]");
    ftgRestoreAllSync("startup - crash leftover", false);
    EXPECT_TRUE(logHas("lifecycle restore (startup - crash leftover): ftg_inflight.json is malformed - ignored"));
    EXPECT_FALSE(fs::exists(note));
    // A new cut whose record is then marked "launcher". The note names the same file, but the
    // start must leave the cut bytes as they are and only delete the note.
    ASSERT_TRUE(ftg::suppress(tree.root + "/", "EDDF", tree.pluginDir, ftg::scanScope()).ok);
    const std::string cut = readFile(file);
    nlohmann::json m = manifest();
    m[0]["owner"] = "launcher";
    writeFile(manifestPath(), m.dump());
    writeFile(note, nlohmann::json{{"icao", "EDDF"}, {"file", file}}.dump());
    ftgRestoreAllSync("startup - crash leftover", false);
    EXPECT_EQ(readFile(file), cut);
    EXPECT_FALSE(fs::exists(note));
}

// The temporaries a crash left beside the note go even when the start has nothing to restore, so
// that no write of the manifest follows that would replace them.
TEST_F(LifecycleRestore, TheStartRemovesTheTemporariesOfAnOperationThatDidNotEndWithNothingToRestore)
{
    const std::string note = tree.pluginDir + "/ftg_inflight.json";
    struct Case {
        const char* what;
        std::string note;
        std::vector<std::string> gone;  // besides the manifest's temporary and the note
    };
    // In the first case the apt.dat was never replaced, so it still holds original. In the second,
    // an unreadable note removes only the manifest's temporary (its own list is empty) and the
    // note itself.
    const Case cases[] = {
        {"a note of a cut that never replaced the apt.dat", nlohmann::json{{"icao", "EDDF"}, {"file", file}}.dump(),
         {file + ".stoplume-tmp", tree.pluginDir + "/ftg_lights_EDDF.json.stoplume-tmp"}},
        {"a malformed note", "[\"EDDF\"]", {}},
    };
    for (const Case& c : cases) {
        writeFile(manifestPath(), "[]");
        std::vector<std::string> gone = c.gone;
        gone.push_back(manifestPath() + ".stoplume-tmp");
        for (const std::string& p : gone)
            writeFile(p, "x");
        writeFile(note, c.note);
        ftgRestoreAllSync("startup - crash leftover", false);
        for (const std::string& p : gone)
            EXPECT_FALSE(fs::exists(p)) << c.what << ": " << p;
        EXPECT_FALSE(fs::exists(note)) << c.what;
        // The manifest's text must stay exactly "[]", since neither case restores anything.
        EXPECT_EQ(readFile(manifestPath()), "[]") << c.what << ": nothing was restored";
        EXPECT_EQ(readFile(file), original) << c.what;
    }
}

// The function answers true only when some record whose icao string equals the argument is owned
// by "launcher". A plugin record of the same airport does not change the answer. An empty icao, an
// array icao, a non-object entry, an unparseable manifest or a missing one all answer false.
TEST_F(LifecycleRestore, LauncherOwnershipByAirport)
{
    struct Case {
        const char* manifest;
        const char* icao;
        bool owned;
    } cases[] = {
        {R"([{"icao": "EDDF", "owner": "plugin"}, {"icao": "EDDF", "owner": "launcher"}])", "EDDF", true},
        {R"([{"icao": "EDDF"}, {"icao": "EDDM", "owner": "launcher"}])", "EDDF", false},
        {R"([{"icao": "EDDF", "owner": "launcher"}])", "", false},
        {R"([{"icao": ["EDDF"], "owner": "launcher"}, 3])", "EDDF", false},
        {R"([{"icao": "EDDF", "owner": "launcher")", "EDDF", false},
        {nullptr, "EDDF", false},
    };
    for (const Case& c : cases) {
        // Removing the file first means the nullptr case sees no manifest at all, rather than the
        // previous case's.
        fs::remove(manifestPath());
        if (c.manifest)
            writeFile(manifestPath(), c.manifest);
        EXPECT_EQ(ftgLauncherOwnsCut(c.icao), c.owned) << (c.manifest ? c.manifest : "no manifest") << " / " << c.icao;
    }
}

namespace {

// Manifest writes and flushes through the file seam.
int s_manifestWrites = 0, s_flushes = 0;
std::string s_manifestPath;
// Counts a manifest write for each rename whose destination is the manifest path. It then does the
// real rename, so the restore still takes effect.
bool countingRename(const char* src, const char* dst)
{
    s_manifestWrites += std::string(dst) == s_manifestPath ? 1 : 0;
    return ftg::systemFileOps().rename(src, dst);
}
// Counts every sync, whatever its path, before doing the real one.
bool countingSync(const char* path)
{
    ++s_flushes;
    return ftg::systemFileOps().sync(path);
}

}  // namespace

// The same scene is run at all three moments: one real cut with its record, beside 2,000 records
// of packs whose folders were never created.
TEST_F(LifecycleRestore, RecordsOfGonePacksAreDroppedTogetherSoTheCostFollowsTheRealRestores)
{
    // One real cut beside 2,000 records of packs that were uninstalled since.
    ASSERT_TRUE(ftg::suppress(tree.root + "/", "EDDF", tree.pluginDir, ftg::scanScope()).ok);
    const nlohmann::json cutRecords = manifest();
    const std::string cut = readFile(file);
    for (const char* moment : {"startup - crash leftover", "plugin disable", "plugin stop"}) {
        SCOPED_TRACE(moment);
        xpsim::clearLog();
        // The previous pass restored the original, so the cut and its backup are written back
        // before each pass.
        writeFile(file, cut);
        writeFile(file + ".stoplume-orig", original);
        nlohmann::json records = cutRecords;
        for (int i = 0; i < 2000; ++i)
            records.push_back({{"file", tree.root + "/Custom Scenery/Gone " + std::to_string(i) + "/Earth nav data/apt.dat"},
                               {"icao", "G" + std::to_string(i)}, {"size", 10}, {"mtime", 1}});
        ASSERT_TRUE(ftg::saveManifest(tree.pluginDir, records));
        // The mark and the file's mtime are set to the record's size and mtime. The cut then
        // matches its record as it did right after the suppress.
        ftg::writeMark(file, ftg::recordInt(cutRecords[0], "size"), ftg::recordInt(cutRecords[0], "mtime"));
        setMtime(file, ftg::recordInt(cutRecords[0], "mtime"));
        {
            scenerytest::FileOpsOverride restore;
            s_manifestPath = manifestPath();
            s_manifestWrites = s_flushes = 0;
            ftg::g_fileOps.rename = countingRename;
            ftg::g_fileOps.sync = countingSync;
            // The flag is true for "plugin disable" and "plugin stop", and false only for the
            // start.
            ftgRestoreAllSync(moment, std::string(moment) != "startup - crash leftover");
            // One write drops the 2,000, one more the restored cut's record; the flushes are those
            // two, the restore's note and its copy.
            EXPECT_EQ(s_manifestWrites, 2);
            EXPECT_LE(s_flushes, 4);
        }
        EXPECT_EQ(manifest(), nlohmann::json::array()) << "every record gone";
        EXPECT_EQ(readFile(file), original);
        // The first ten by name, in the manifest's order, the rest counted.
        const auto log = xpsim::logTexts();
        std::vector<std::string> gone;
        for (const std::string& l : log)
            if (l.find("the pack is gone (uninstalled?) - dropped its record") != std::string::npos)
                gone.push_back(l.substr(l.find("lifecycle restore")));
        // Only the first ten gone packs are named, in manifest order. The other 2000 − 10 = 1990
        // appear in one summary line.
        ASSERT_EQ(gone.size(), 10u);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(gone[i], "lifecycle restore (" + std::string(moment) + "): restored " + tree.root + "/Custom Scenery/Gone " +
                                   std::to_string(i) + "/Earth nav data/apt.dat - the pack is gone (uninstalled?) - dropped its record");
        EXPECT_EQ(logCount("1990 more record(s) of ftg_manifest.json dropped - their pack is gone (uninstalled?)"), 1);
        EXPECT_EQ(logCount("restored " + file + " - restored original apt.dat"), 1);
        // Nothing is left for the next moment.
        xpsim::clearLog();
        // A second run at the same moment must find nothing and write no line at all.
        ftgRestoreAllSync(moment, false);
        EXPECT_EQ(logCount("lifecycle restore"), 0);
    }
}

TEST_F(LifecycleRestore, ANoteLargerThanItsBoundIsMalformedLikeAnyOther)
{
    const std::string note = tree.pluginDir + "/ftg_inflight.json";
    const std::string malformed = "ftg_inflight.json is malformed - ignored";
    const std::string body = R"({"icao": "EDDF", "file": ")" + file + R"("})";
    // Blanks inside the object keep it one valid note of any size.
    const auto padded = [&](std::size_t size) { return body.substr(0, 1) + std::string(size - body.size(), ' ') + body.substr(1); };
    writeFile(manifestPath(), "[]");
    // 64 << 10 is 65536 bytes, which is still read. 65537 bytes is treated as malformed.
    for (std::size_t size : {std::size_t(64) << 10, (std::size_t(64) << 10) + 1}) {
        SCOPED_TRACE(size);
        xpsim::clearLog();
        writeFile(file + ".stoplume-tmp", "left by the operation");
        writeFile(note, padded(size));
        ftgRestoreAllSync("startup - crash leftover", false);
        const bool read = size <= (64u << 10);
        EXPECT_EQ(logCount(malformed), read ? 0 : 1);
        // The temporary beside the apt.dat is removed only when the note was read, since only a
        // read note names that file.
        EXPECT_EQ(fs::exists(file + ".stoplume-tmp"), !read) << "only a note that reads is acted on";
        EXPECT_FALSE(fs::exists(note));
        EXPECT_EQ(readFile(file), original);
    }
    fs::remove(file + ".stoplume-tmp");  // planted by the test, kept by the note that was refused
}
