// The atomic copy, the cut mark and the cut manifest, with failures made through the file seam.
#include "scenery/durable.h"
#include "core/native_path.h"
#include "scenery_fixture.h"

#include <cerrno>
#include <thread>

using namespace scenerytest;

namespace {

bool failSync(const char*) { return false; }
bool failRename(const char*, const char*) { return false; }
bool failWrite(std::FILE*, const char*, std::size_t) { return false; }
bool failClose(std::FILE* f)
{
    std::fclose(f);
    return false;
}
// A full disk that the stream does not notice: only half of each write lands.
bool shortWrite(std::FILE* f, const char* data, std::size_t n)
{
    std::fwrite(data, 1, n / 2, f);
    return true;
}

// The failures every durable write must survive: the target keeps its old content.
struct Fault {
    const char* what;
    void (*inject)();
};
const Fault kFaults[] = {
    {"write", [] { ftg::g_fileOps.write = failWrite; }},
    {"close", [] { ftg::g_fileOps.close = failClose; }},
    {"flush", [] { ftg::g_fileOps.sync = failSync; }},
    {"rename", [] { ftg::g_fileOps.rename = failRename; }},
};

std::int64_t mtimeOf(const std::string& p)
{
    std::int64_t s = 0, t = 0;
    ftg::fileStat(p, s, t);
    return t;
}

}  // namespace

TEST(CopyFile, LandsCompleteOrLeavesTheTargetAsItWas)
{
    SimRoot sim;
    const std::string src = sim.root() + "src.dat", dst = sim.root() + "dst.dat";
    std::string big(3 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>(i);
    writeFile(src, big);

    EXPECT_TRUE(ftg::copyFile(src, dst));
    EXPECT_EQ(readFile(dst), big);
    EXPECT_FALSE(fs::exists(dst + ".stoplume-part"));

    EXPECT_FALSE(ftg::copyFile(sim.root() + "missing", dst));
    EXPECT_FALSE(fs::exists(dst + ".stoplume-part"));

    std::vector<Fault> faults(std::begin(kFaults), std::end(kFaults));
    faults.push_back({"short write", [] { ftg::g_fileOps.write = shortWrite; }});
    for (const Fault& f : faults) {
        writeFile(dst, "old target");
        FileOpsOverride restore;
        f.inject();
        EXPECT_FALSE(ftg::copyFile(src, dst)) << f.what;
        ftg::g_fileOps = ftg::systemFileOps();
        EXPECT_EQ(readFile(dst), "old target") << f.what;
        EXPECT_FALSE(fs::exists(dst + ".stoplume-part")) << f.what;
    }
}

TEST(SameContent, ComparesEveryByte)
{
    SimRoot sim;
    const std::string a = sim.root() + "a", b = sim.root() + "b";
    std::string big(3 << 20, 'x');
    writeFile(a, big);
    writeFile(b, big);
    EXPECT_TRUE(ftg::sameContent(a, b));
    big[(2 << 20) + 5] = 'y';  // in the third megabyte read
    writeFile(b, big);
    EXPECT_FALSE(ftg::sameContent(a, b));
    writeFile(b, big.substr(1));
    EXPECT_FALSE(ftg::sameContent(a, b)) << "other size";
    EXPECT_FALSE(ftg::sameContent(a, sim.root() + "missing"));
}

TEST(ReplaceFile, ReplacesAnExistingTarget)
{
    SimRoot sim;
    writeFile(sim.root() + "a", "new");
    writeFile(sim.root() + "b", "old");
    EXPECT_TRUE(ftg::replaceFile(sim.root() + "a", sim.root() + "b"));
    EXPECT_EQ(readFile(sim.root() + "b"), "new");
    EXPECT_TRUE(ftg::syncFile(sim.root() + "b"));
    EXPECT_FALSE(ftg::syncFile(sim.root() + "a"));
}

TEST(CutMark, SaysWhetherTheFileIsStillTheCutOne)
{
    SimRoot sim;
    const std::string f = sim.root() + "apt.dat";
    writeFile(f, "12345");
    const std::int64_t t = 1700000000;
    setMtime(f, t);

    ftg::writeMark(f, 5, t);
    EXPECT_EQ(readFile(f + ".stoplume-cut"), "5 1700000000\n");
    ftg::CutMark m = ftg::readCutMark(f);
    EXPECT_TRUE(m.ok);
    EXPECT_TRUE(ftg::markSays(m, f));
    EXPECT_FALSE(ftg::markSays({6, t, true}, f)) << "other size";
    EXPECT_FALSE(ftg::markSays({5, t + 1, true}, f)) << "mtime one second later";
    EXPECT_FALSE(ftg::markSays({5, t, false}, f)) << "a mark that is not ok";
    EXPECT_FALSE(ftg::markSays(m, sim.root() + "gone")) << "file gone";

    // A provisional mark vouches for an hour after the mark file was written.
    ftg::writeMark(f, -1, 0);
    EXPECT_EQ(readFile(f + ".stoplume-cut"), "-1 0\n");
    const ftg::CutMark prov = ftg::readCutMark(f);
    ASSERT_TRUE(prov.ok);
    setMtime(f + ".stoplume-cut", t);
    setMtime(f, t + 3599);
    EXPECT_TRUE(ftg::markSays(prov, f));
    setMtime(f, t + 3600);
    EXPECT_TRUE(ftg::markSays(prov, f));
    setMtime(f, t + 3601);
    EXPECT_FALSE(ftg::markSays(prov, f));
    ftg::clearCutMark(f);
    EXPECT_FALSE(fs::exists(f + ".stoplume-cut"));
    EXPECT_TRUE(ftg::markSays(prov, f)) << "provisional mark whose file is gone";

    EXPECT_FALSE(ftg::readCutMark(f).ok) << "missing mark file";
    for (const char* bad : {"12345\n", "size time\n", "", "99999999999999999999 1\n"}) {
        writeFile(f + ".stoplume-cut", bad);
        const ftg::CutMark b = ftg::readCutMark(f);
        EXPECT_FALSE(b.ok) << bad;
        EXPECT_FALSE(ftg::markSays(b, f)) << bad;
    }
}

TEST(Manifest, LoadsOnlyAnArray)
{
    SimRoot sim;
    const std::string dir = sim.pluginDir();
    EXPECT_EQ(ftg::loadManifest(dir), nlohmann::json::array()) << "missing";
    for (const char* text : {"", "[{\"file\": \"a\",", "{\"file\": \"a\"}", "\"text\"", "\xff\xfe"}) {
        writeFile(ftg::manifestPath(dir), text);
        EXPECT_EQ(ftg::loadManifest(dir), nlohmann::json::array()) << text;
    }
    // For a change, a manifest that does not read is told apart from a missing one and never saved over.
    fs::remove(ftg::manifestPath(dir));
    nlohmann::json records;
    EXPECT_EQ(ftg::readManifest(dir, records), ftg::ManifestRead::missing);
    EXPECT_TRUE(ftg::editManifest(dir, [](nlohmann::json& r) { r.push_back(1); return true; }));
    EXPECT_EQ(readFile(ftg::manifestPath(dir)), "[\n 1\n]");
    // (the last: a record that does not read, then a truncated one, whose loss a save would seal)
    for (const char* text : {"[{\"file\": \"a\",", "{\"file\": \"a\"}", "\xff\xfe", "[\"Sc\xe9nery\"", "[\"a\",]",
                             "[\"Sc\xe9nery\", {\"file\": \"a\"}, {\"file\": \"b\""}) {
        writeFile(ftg::manifestPath(dir), text);
        EXPECT_EQ(ftg::readManifest(dir, records), ftg::ManifestRead::unreadable) << text;
        EXPECT_EQ(records, nlohmann::json::array()) << text;
        EXPECT_FALSE(ftg::editManifest(dir, [](nlohmann::json&) { return true; })) << text;
        EXPECT_EQ(readFile(ftg::manifestPath(dir)), text) << text;
    }
    // A record that does not read is refused alone; every save keeps its bytes.
    const std::string bad = "{\"file\": \"/X/Sc\xe9nery/Earth nav data/apt.dat\"}";
    // (brackets, commas and quotes in a text are no record's end)
    writeFile(ftg::manifestPath(dir), "[" + bad + ", {\"file\": \"b], {\\\"c\"},\n\t{\"file\": \"c\"}]");
    ftg::ManifestFaults faults;
    ASSERT_EQ(ftg::readManifest(dir, records, &faults), ftg::ManifestRead::ok);
    EXPECT_EQ(records, nlohmann::json::parse(R"([{"file": "b], {\"c"}, {"file": "c"}])"));
    EXPECT_EQ(faults.records, std::vector<std::string>{bad});
    ASSERT_EQ(faults.causes.size(), 1u);
    EXPECT_NE(faults.causes[0].find("UTF-8"), std::string::npos) << faults.causes[0];
    for (int drops : {1, 2}) {
        EXPECT_TRUE(ftg::editManifest(dir, [](nlohmann::json& r) { r.erase(r.begin()); return true; }));
        EXPECT_NE(readFile(ftg::manifestPath(dir)).find(bad), std::string::npos) << drops;
        ASSERT_EQ(ftg::readManifest(dir, records, &faults), ftg::ManifestRead::ok);
        EXPECT_EQ(records.size(), 2u - drops);
        EXPECT_EQ(faults.records, std::vector<std::string>{bad});
    }
    // A manifest that is a link loop is no missing one: unreadable, with its cause, and not saved over.
    fs::remove(ftg::manifestPath(dir));
    fs::create_symlink(ftg::manifestPath(dir), ftg::manifestPath(dir));
    ASSERT_EQ(ftg::readManifest(dir, records, &faults), ftg::ManifestRead::unreadable);
    EXPECT_EQ(faults.cause, errnoText(ELOOP));
    EXPECT_FALSE(ftg::editManifest(dir, [](nlohmann::json& r) { r.push_back(1); return true; }));
    EXPECT_TRUE(fs::is_symlink(ftg::manifestPath(dir)));
    fs::remove(ftg::manifestPath(dir));
    writeFile(ftg::manifestPath(dir), "");
    EXPECT_EQ(ftg::readManifest(dir, records), ftg::ManifestRead::ok) << "an empty file holds no records";
    EXPECT_EQ(records, nlohmann::json::array());

    writeFile(ftg::manifestPath(dir), "[1, \"x\", {\"icao\": \"EDDM\", \"file\": 5}]");
    EXPECT_EQ(ftg::loadManifest(dir).size(), 3u);
    std::string file = "unchanged";
    EXPECT_EQ(ftg::stateFor("EDDM", dir, file), 2) << "a record with a mistyped file member";
    EXPECT_EQ(file, "");
}

TEST(Manifest, SavesByteExactAndKeepsTheOldFileOnFailure)
{
    SimRoot sim;
    const std::string dir = sim.pluginDir();
    nlohmann::json rec = {{"file", "/x/Earth nav data/apt.dat"}, {"icao", "EDDM"}, {"backup", "/x/Earth nav data/apt.dat.stoplume-orig"},
                          {"size", 12345}, {"mtime", 1700000000}, {"sig", ""}};
    ASSERT_TRUE(ftg::saveManifest(dir, nlohmann::json::array({rec})));
    EXPECT_EQ(readFile(ftg::manifestPath(dir)),
              "[\n {\n  \"backup\": \"/x/Earth nav data/apt.dat.stoplume-orig\",\n  \"file\": \"/x/Earth nav data/apt.dat\",\n"
              "  \"icao\": \"EDDM\",\n  \"mtime\": 1700000000,\n  \"sig\": \"\",\n  \"size\": 12345\n }\n]");
    EXPECT_FALSE(fs::exists(ftg::manifestPath(dir) + ".stoplume-tmp"));
    const std::string before = readFile(ftg::manifestPath(dir));

    for (const Fault& f : kFaults) {
        FileOpsOverride restore;
        f.inject();
        EXPECT_FALSE(ftg::saveManifest(dir, nlohmann::json::array())) << f.what;
        ftg::g_fileOps = ftg::systemFileOps();
        EXPECT_EQ(readFile(ftg::manifestPath(dir)), before) << f.what;
        EXPECT_FALSE(fs::exists(ftg::manifestPath(dir) + ".stoplume-tmp")) << f.what;
    }

    // A path that is not UTF-8 (a Latin-1 folder name) is saved with a replacement character, so it
    // does not survive the manifest; a UTF-8 one does.
    ASSERT_TRUE(ftg::saveManifest(dir, nlohmann::json::array({{{"file", "/x/Sc\xe9nery"}}})));
    EXPECT_NE(readFile(ftg::manifestPath(dir)).find("Sc\xef\xbf\xbdnery"), std::string::npos);
    EXPECT_FALSE(ftg::manifestKeeps("/x/Sc\xe9nery"));
    EXPECT_TRUE(ftg::manifestKeeps("/x/Sc\xc3\xa9nery/\"quoted\"\\"));
    ASSERT_TRUE(ftg::saveManifest(dir, nlohmann::json::array()));
    EXPECT_EQ(readFile(ftg::manifestPath(dir)), "[]");
}

TEST(Manifest, StateForAndManifestMark)
{
    SimRoot sim;
    const std::string dir = sim.pluginDir();
    const std::string a = sim.root() + "a/apt.dat", b = sim.root() + "b/apt.dat", c = sim.root() + "c/apt.dat";
    for (const auto& p : {a, b, c})
        writeFile(p, "cut file");
    auto record = [&](const std::string& icao, const std::string& file) {
        std::int64_t s = 0, t = 0;
        ftg::fileStat(file, s, t);
        return nlohmann::json{{"file", file}, {"icao", icao}, {"size", s}, {"mtime", t}};
    };
    nlohmann::json recs = nlohmann::json::array({record("EDDM", a), record("EDDM", b), record("EDDF", b),
                                                 record("KBOS", c), {{"file", "/z"}, {"icao", "ZERO"}}});
    ASSERT_TRUE(ftg::saveManifest(dir, recs));

    std::string file;
    EXPECT_EQ(ftg::stateFor("EDDM", dir, file), 1);
    EXPECT_EQ(file, a) << "the first of two records";
    setMtime(b, mtimeOf(b) + 10);
    EXPECT_EQ(ftg::stateFor("EDDF", dir, file), 2) << "touched file";
    fs::remove(c);
    EXPECT_EQ(ftg::stateFor("KBOS", dir, file), 2) << "deleted file";
    EXPECT_EQ(file, c);
    file = "kept";
    EXPECT_EQ(ftg::stateFor("LOWW", dir, file), 0);
    EXPECT_EQ(file, "kept");

    const ftg::CutMark m = ftg::manifestMark(dir, a);
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(m.size, 8);
    EXPECT_FALSE(ftg::manifestMark(dir, "/z").ok) << "no size";
    EXPECT_FALSE(ftg::manifestMark(dir, "/nowhere").ok);
}

// A process leaving by exit() destroys the main thread's thread-locals before its exit handlers
// run, and a host may stop the plug-in from one of them. A thread's end shows the same order: a
// fault noted from the destructor of a thread-local built before the fault record is still
// recorded and read back, and nothing touches the destroyed record.
TEST(FileFaults, AFaultNotedAfterTheThreadsRecordIsGoneIsStillRecorded)
{
    static std::string seen;
    seen.clear();
    std::thread([] {
        struct Late {
            ~Late()
            {
                ftg::noteFileFault("cannot read", "/at-the-end");
                seen = ftg::lastFileFault().text;
            }
        };
        thread_local Late late;
        (void)&late;
        // The record is built now, after `late`, so it is destroyed first; a long text puts its
        // storage on the heap, which a write after its destruction would reuse.
        ftg::noteFileFault("cannot read", "/" + std::string(200, 'x'));
    }).join();
    EXPECT_EQ(seen.rfind("cannot read /at-the-end: ", 0), 0u) << seen;
}
