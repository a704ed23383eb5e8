// The readers that keep files off the frames: the light-string file read on a thread of its own and
// taken over in a later step, and the cut manifest kept by its size and modification time, a large
// one read in the background.
#include "ftg_fixture.h"

#include "core/file_ops.h"
#include "core/log.h"
#include "ftg/manifest_view.h"
#include "lights/light_steps.h"
#include "scenery/durable.h"
#include "file_opens.h"
#include "wait.h"

#include <chrono>
#include <filesystem>

using namespace ftgtest;
namespace fs = std::filesystem;

namespace {

const std::string kPts = "[[50.0,8.0],[50.0001,8.0]]";

std::string stringsOf(std::initializer_list<const char*> names)
{
    std::string text = R"({"strings":[)";
    for (const char* n : names)
        text += std::string(text.back() == '[' ? "" : ",") + R"({"name":")" + n + R"(","pts":)" + kPts + "}";
    return text + "]}";
}

using testsupport::g_mainOpens;
using testsupport::g_otherOpens;

class FileReaders : public FtgTest {
protected:
    void SetUp() override
    {
        FtgTest::SetUp();
        testsupport::countOpens({"ftg_lights_", "ftg_manifest.json"});
        ftgForgetManifestView();
    }
    void TearDown() override
    {
        ftgStopStringLoad();
        ftgForgetManifestView();
        ftg::g_fileOps = ftg::systemFileOps();
        FtgTest::TearDown();
    }
    void lights(const std::string& icao, const std::string& text)
    {
        std::ofstream(tree.pluginDir + "/ftg_lights_" + icao + ".json", std::ios::binary) << text;
    }
    void takenOver()
    {
        ASSERT_TRUE(testsupport::waitUntil([] { return !ftgStringLoadStep(); }, "the read to be taken over"));
    }
    std::string manifest() const { return tree.pluginDir + "/ftg_manifest.json"; }
    // A manifest whose modification time lies `ago` seconds back.
    void writeManifest(const std::string& text, int ago = 10)
    {
        std::ofstream(manifest(), std::ios::binary) << text;
        fs::last_write_time(manifest(), fs::file_time_type::clock::now() - std::chrono::seconds(ago));
    }
};

// The list is the airport's empty one at once, the old strings' lights are retired (not destroyed
// in this frame), no file is opened on the main thread, and a later step brings exactly what the
// loader of this thread reads, with its log line.
TEST_F(FileReaders, TheLightStringFileIsReadOnAThreadAndTakenOverInALaterStep)
{
    lights("ZOTH", stringsOf({"O"}));
    ftgLoadStrings("ZOTH");
    ftgSpawnStr(g_ftgStrs[0], nullptr, false);
    const std::size_t lit = xpsim::instances().size();
    ASSERT_GT(lit, 0u);
    lights("ZTST", stringsOf({"B", "A"}));
    g_mainOpens = 0;
    const int gen = g_ftgStrsGen;
    ftgLoadStringsInBackground("ZTST");
    EXPECT_TRUE(g_ftgStrs.empty());
    EXPECT_EQ(g_ftgStrsIcao, "ZTST");
    EXPECT_EQ(g_ftgStrsGen, gen + 1);
    EXPECT_TRUE(ftgStringLoadPending());
    EXPECT_EQ(retiredLeft(), lit) << "the old lights go at the retire queue's pace";
    EXPECT_EQ(xpsim::instances().size(), lit);
    takenOver();
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(g_ftgStrsGen, gen + 2);
    EXPECT_TRUE(logHas("FTG: loaded 2 light strings for ZTST"));
    EXPECT_EQ(g_mainOpens.load(), 0);
    EXPECT_EQ(g_otherOpens.load(), 1);
    destroyRetired(retiredLeft());
}

// A read that is no longer wanted when it ends is dropped: the list keeps what replaced it, and
// the dropped file says nothing. A missing file starts no read at all.
TEST_F(FileReaders, AReadNoLongerWantedIsDropped)
{
    lights("ZTST", stringsOf({"T"}));
    lights("ZOTH", stringsOf({"O"}));
    struct Case {
        const char* what;
        void (*meanwhile)();
        std::vector<std::string> names;
        bool srv;
    };
    const std::vector<Case> cases = {
        {"asked for another airport", [] { ftgLoadStringsInBackground("ZOTH"); }, {"O"}, false},
        {"the airport's network adopted",
         [] {
             {
                 std::lock_guard<std::mutex> lk(g_netMtx);
                 g_ftgSrvIcao = "ZTST";
                 g_ftgSrvStrs = {NetFtgStr{3, "N", {at(0, 0), at(30, 0)}}};
                 g_ftgSrvRev = "7";
             }
             g_ftgSrvDirty.store(true);
             ASSERT_TRUE(ftgServerSwitch("ZTST", true));
         },
         {"N"}, true},
        {"loaded here meanwhile", [] { ftgLoadStrings("ZOTH"); }, {"O"}, false},
    };
    for (const Case& c : cases) {
        ftgResetStrings();
        const std::size_t logBefore = xpsim::logTexts().size();
        ftgLoadStringsInBackground("ZTST");
        c.meanwhile();
        takenOver();
        EXPECT_EQ(names(), c.names) << c.what;
        EXPECT_EQ(g_ftgStrsSrv, c.srv) << c.what;
        const std::vector<std::string> all = xpsim::logTexts();
        for (std::size_t i = logBefore; i < all.size(); ++i)
            EXPECT_EQ(all[i].find("loaded 1 light strings for ZTST"), std::string::npos) << c.what << ": " << all[i];
    }
    ftgResetStrings();
    ftgLoadStringsInBackground("ZNON");
    EXPECT_FALSE(ftgStringLoadPending()) << "no file: nothing to read";
    EXPECT_EQ(g_ftgStrsIcao, "ZNON");
    ftgLoadStringsInBackground("../x");
    EXPECT_FALSE(ftgStringLoadPending()) << "no file may be named";
    // a stop while a read runs: the thread is collected, nothing is taken over
    ftgLoadStringsInBackground("ZTST");
    ftgStopStringLoad();
    EXPECT_FALSE(ftgStringLoadPending());
    EXPECT_FALSE(ftgStringLoadStep());
    EXPECT_TRUE(g_ftgStrs.empty());
}

// The view is read again only when the size or the modification time changed, or the time was not
// past at the read (a rewrite in the same second may keep both); an unreadable or oversized one
// gives no records, the latter without being read.
TEST_F(FileReaders, TheManifestIsReadAgainOnlyWhenItChanged)
{
    const auto reads = [] { return g_mainOpens.load() + g_otherOpens.load(); };
    writeManifest(R"([{"icao": "ZTST", "owner": "launcher"}])");
    EXPECT_TRUE(ftgLauncherOwnsCut("ZTST"));
    EXPECT_EQ(ftgManifestView().launcherAirports, 1);
    std::string file;
    EXPECT_EQ(ftgCutState("ZTST", file), 2) << "recorded, its file gone";
    EXPECT_EQ(ftgCutState("ZOTH", file), 0);
    EXPECT_EQ(reads(), 1) << "one read for every question";

    writeManifest(R"([{"icao": "ZOTH", "owner": "launcher"}])", 20);  // the same size
    EXPECT_FALSE(ftgLauncherOwnsCut("ZTST")) << "another modification time";
    EXPECT_EQ(reads(), 2);
    const auto mtime = fs::last_write_time(manifest());
    writeManifest(R"([{"icao": "ZTST", "owner": "plugin", "x": 1}])");
    fs::last_write_time(manifest(), mtime);
    EXPECT_FALSE(ftgLauncherOwnsCut("ZOTH")) << "another size";
    EXPECT_EQ(reads(), 3);

    writeManifest(R"([{"icao": "ZTST", "owner": "launcher"}])", 0);
    ftgManifestView();
    const unsigned gen = g_ftgManifestGen;
    ftgManifestView();
    EXPECT_EQ(reads(), 5) << "written this second: read at every look";
    EXPECT_EQ(g_ftgManifestGen, gen) << "the same records: nobody needs to look again";
    fs::last_write_time(manifest(), fs::file_time_type::clock::now() - std::chrono::seconds(10));
    ftgManifestView();
    ftgManifestView();
    EXPECT_EQ(reads(), 6);

    writeManifest("{broken");
    testsupport::keepsFile("/ftg_manifest.json");
    EXPECT_FALSE(ftgManifestView().readable);
    EXPECT_FALSE(ftgLauncherOwnsCut("ZTST"));
    EXPECT_EQ(reads(), 7);
    writeManifest("[" + std::string(ftg::kManifestMaxBytes, ' ') + "]");
    EXPECT_FALSE(ftgManifestView().readable);
    EXPECT_EQ(reads(), 7) << "too large: refused by its size";
    EXPECT_FALSE(g_ftgManifestReading) << "and at once, without a thread";
    fs::remove(manifest());
    EXPECT_TRUE(ftgManifestView().readable);
    EXPECT_TRUE(ftgManifestView().records.empty());
}

// A manifest above the inline size is read on a thread: the last view stands until the step takes
// the new one over, and the generation tells the session to look again.
TEST_F(FileReaders, ALargeManifestIsReadInTheBackground)
{
    writeManifest(R"([{"icao": "ZTST", "owner": "plugin"}])");
    EXPECT_FALSE(ftgLauncherOwnsCut("ZTST"));
    const unsigned gen = g_ftgManifestGen;
    std::string text = R"([{"icao": "ZTST", "owner": "launcher"})";
    for (int i = 0; text.size() <= kFtgManifestInlineBytes; ++i)
        text += R"(, {"icao": "Q)" + std::to_string(1000 + i) + R"(", "owner": "launcher"})";
    writeManifest(text + "]");
    EXPECT_FALSE(ftgLauncherOwnsCut("ZTST")) << "the last view until the read is done";
    EXPECT_TRUE(g_ftgManifestReading);
    ASSERT_TRUE(testsupport::waitUntil([] { return ftgManifestStep(); }, "the manifest's read to end"));
    EXPECT_EQ(g_ftgManifestGen, gen + 1);
    EXPECT_TRUE(ftgLauncherOwnsCut("ZTST"));
    EXPECT_GT(ftgManifestView().launcherAirports, 1000);
    EXPECT_FALSE(g_ftgManifestReading) << "the same file: no second read";
    EXPECT_EQ(g_mainOpens.load(), 1) << "only the small one on this thread";
    EXPECT_EQ(g_otherOpens.load(), 1);
}

// Reads of the light-string file off the main thread; the first is held until the reader's stop
// flag is up, so that a stop lands inside the read.
std::atomic<int> s_strReads{0};
std::atomic<bool> s_strInside{false};
long long readHeldForTheStop(std::FILE* f, char* buf, std::size_t n)
{
    if (!onMainThread() && ++s_strReads == 1) {
        s_strInside.store(true);
        testsupport::waitUntil([] { return ftg::stopRequested(); }, "the reader's stop flag");
    }
    return ftg::systemFileOps().read(f, buf, n);
}

// A stop inside the read of a large light-string file ends it at the next block: the stop waits
// for no more of the file, and nothing of it is taken over.
TEST_F(FileReaders, AStopInsideTheReadEndsItAtTheNextBlock)
{
    std::string text = R"({"strings":[)";
    for (int i = 0; text.size() < 8 * 65536; ++i)
        text += std::string(i ? "," : "") + R"({"name":"S)" + std::to_string(i) + R"(","pts":)" + kPts + "}";
    lights("ZTST", text + "]}");
    s_strReads = 0;
    s_strInside = false;
    ftg::g_fileOps.read = readHeldForTheStop;
    ftgLoadStringsInBackground("ZTST");
    ASSERT_TRUE(testsupport::waitUntil([] { return s_strInside.load(); }, "the reader inside the file"));
    ftgStopStringLoad();
    EXPECT_EQ(s_strReads.load(), 1) << "a block read after the stop";
    EXPECT_FALSE(ftgStringLoadPending());
    EXPECT_FALSE(ftgStringLoadStep());
    EXPECT_TRUE(g_ftgStrs.empty());
}

}  // namespace
