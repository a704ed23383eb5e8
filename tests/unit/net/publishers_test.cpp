// Scenery pack and publisher detection on temporary simulator trees, and publishers.json.
#include "core/log.h"
#include "core/file_ops.h"
#include "core/net_dirty.h"
#include "core/sim_state.h"
#include "net/publishers.h"
#include "net_state.h"
#include "sim_fixture.h"
#include "xpsim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <pthread.h>
#include <sstream>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::forgetDetection;

namespace {
// Creates any missing parent folders first, so a pack's nested "Earth nav data" path can be
// written in one call. Binary mode writes the text byte for byte.
void writeFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, which
// the tests compare against expected contents.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds one airport for an apt.dat: a land airport header row carrying the given code, followed
// by a single runway row. Every airport shares the same position and name, so only the code tells
// them apart.
std::string airport(const std::string& icao)
{
    return "1 364 0 0 " + icao + " Somewhere\n100 45.00 1 0 0.25 0 2 1 07 50.0 8.5 0 0 2 0 0 0 25 50.1 8.6 0 0 2 0 0 0\n";
}

// A simulator folder with packs listed in scenery_packs.ini in order and the global airports.
struct SimTree {
    // Removed with the test, so each test gets its own simulator folder.
    TempDir dir;
    // Ends in a slash because the detection code joins "Custom Scenery/..." directly onto this
    // root.
    std::string root() const { return dir.str() + "/"; }
    // Packs are listed in scenery_packs.ini in the order of the calls. The ini is rewritten in
    // full each time, so the file on disk always matches every call made so far. Each apt.dat ends
    // with the "99" end row.
    void pack(const std::string& name, const std::string& icaos)
    {
        std::string apt = "I\n1200 Generated\n\n";
        std::istringstream ss(icaos);
        for (std::string icao; ss >> icao;)
            apt += airport(icao) + "\n";
        writeFile(dir.path / "Custom Scenery" / name / "Earth nav data" / "apt.dat", apt + "99\n");
        ini_ += "SCENERY_PACK Custom Scenery/" + name + "/\n";
        writeIni();
    }
    // The global airports go in their fixed folder and are listed by the *GLOBAL_AIRPORTS* marker
    // instead of a path. That line lands at the ini position of this call, so calling it after
    // pack() puts custom packs ahead of it.
    void global(const std::string& icaos)
    {
        std::string apt = "I\n1200 Generated\n\n";
        std::istringstream ss(icaos);
        for (std::string icao; ss >> icao;)
            apt += airport(icao) + "\n";
        writeFile(dir.path / "Global Scenery" / "Global Airports" / "Earth nav data" / "apt.dat", apt + "99\n");
        ini_ += "SCENERY_PACK *GLOBAL_AIRPORTS*\n";
        writeIni();
    }

private:
    // Header of the ini. Each pack() or global() call appends one SCENERY_PACK line after it.
    std::string ini_ = "I\n1000 Version\nSCENERY\n\n";
    void writeIni() { writeFile(dir.path / "Custom Scenery" / "scenery_packs.ini", ini_); }
};

// Flushes the queued log first, so lines logged during detection are visible. Each line is cut to
// start at "scenery [", so any prefix the logger adds is not compared.
std::vector<std::string> sceneryLines()
{
    flushLogQueue();
    std::vector<std::string> out;
    for (const auto& t : xpsim::logTexts()) {
        auto at = t.find("scenery [");
        if (at != std::string::npos)
            out.push_back(t.substr(at));
    }
    return out;
}

// Each test starts from a fresh simulator and no remembered detection. The detection root points
// at this test's tree. Both are undone afterwards so the next test cannot see this airport.
class Detection : public ::testing::Test {
protected:
    SimTree tree;
    void SetUp() override
    {
        testsupport::freshSimulator();
        forgetDetection();
        g_sysDirNet = tree.root();
    }
    void TearDown() override
    {
        forgetDetection();
        g_sysDirNet.clear();
    }
};
}  // namespace

// The publisher is the text before the first " - ", with trailing spaces trimmed. So "Acme
// Sceneries   - EDDF - v2" gives "Acme Sceneries". When nothing stands before the separator ("   -
// EDDF"), when there is no separator, or when the hyphen has no spaces around it, the whole name
// is returned. An empty name gives an empty publisher.
TEST(PublisherGuess, DerivePublisherTable)
{
    struct Case { const char* pack; const char* publisher; };
    for (const Case& c : std::vector<Case>{{"Acme - EDDF Frankfurt", "Acme"},
                                           {"Acme Sceneries   - EDDF - v2", "Acme Sceneries"},
                                           {"   - EDDF", "   - EDDF"},
                                           {"NoSeparator", "NoSeparator"},
                                           {"Acme-EDDF", "Acme-EDDF"},
                                           {"", ""}})
        EXPECT_EQ(derivePublisher(c.pack), c.publisher) << c.pack;
}

// The map key is the pack name in lower case with spaces removed. "Acme - EDDF Frankfurt" becomes
// "acme-eddffrankfurt", and that key is preset here so the lookup finds "Acme". EDDM appears only
// in the global airports, so it has no publisher.
TEST_F(Detection, CustomPackGivesItsKeyPublisherAndLogLine)
{
    tree.pack("Acme - EDDF Frankfurt", "EDDF");
    tree.global("EDDF EDDM");
    g_publisherMap["acme-eddffrankfurt"] = "Acme";
    detectScenery("EDDF");
    EXPECT_EQ(packFolderFor(tree.root(), "EDDF"), "Acme - EDDF Frankfurt");
    EXPECT_EQ(publisherForIcao("EDDF"), "Acme");
    EXPECT_EQ(publisherForIcao("EDDM"), "");
    // A new detection asks for a publishers fetch. The exchange clears the flag, so the second
    // detection below can be seen not to set it again.
    EXPECT_TRUE(g_needPublishersFetch.exchange(false));
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        EXPECT_EQ(g_scenerySig, "Acme - EDDF Frankfurt");
        EXPECT_EQ(g_publisherKey, "acme-eddffrankfurt");
        // Set by hand so the repeated detection can be seen to leave it alone rather than rebuild
        // it.
        g_knownPublishers = {"Acme"};
    }
    detectScenery("EDDF");  // the same airport again: nothing redone
    EXPECT_FALSE(g_needPublishersFetch.load());
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        EXPECT_EQ(g_knownPublishers.size(), 1u);
    }
    // Two detections of the same airport still log only one line.
    EXPECT_EQ(sceneryLines(), (std::vector<std::string>{"scenery [EDDF]: CUSTOM \"Acme - EDDF Frankfurt\" publisher=\"Acme\""}));
}

// An airport found only in the global airports has no pack signature. Its key is "@" followed by
// the code in lower case.
TEST_F(Detection, GlobalOnlyAirportIsDefaultScenery)
{
    tree.pack("Other Pack", "LFPG");
    tree.global("EDDM");
    detectScenery("EDDM");
    EXPECT_EQ(packFolderFor(tree.root(), "EDDM"), "");
    std::lock_guard<std::mutex> lk(g_sceneryMtx);
    EXPECT_EQ(g_scenerySig, "");
    EXPECT_EQ(g_publisherKey, "@eddm");
    EXPECT_EQ(sceneryLines(), (std::vector<std::string>{"scenery [EDDM]: default (publisher=\"\")"}));
}

// The pack files the airport as UTNN while detection is asked for UZNN. The pack is still matched,
// so the legacy code is looked up as well.
TEST_F(Detection, AirportFiledUnderItsLegacyCodeIsFound)
{
    tree.pack("Tashkent Pack", "UTNN");
    tree.global("EDDM");
    detectScenery("UZNN");
    std::lock_guard<std::mutex> lk(g_sceneryMtx);
    EXPECT_EQ(g_scenerySig, "Tashkent Pack");
    EXPECT_EQ(g_publisherKey, "tashkentpack");
}

// Runs the scan body on this thread, with the busy flag raised by hand as startSceneryScan would.
// The body lowers the flag itself. packFolderFor returns the full 60-character name, while the
// shared pack name is cut to its first 48 characters.
TEST_F(Detection, ScanKeepsFortyEightCharactersOfALongPackName)
{
    const std::string name(60, 'p');
    tree.pack(name, "EDDF");
    g_sceneryScanBusy = true;
    sceneryScanBody(tree.root(), "EDDF");
    EXPECT_FALSE(g_sceneryScanBusy.load());
    EXPECT_EQ(packFolderFor(tree.root(), "EDDF"), name);
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_EQ(g_sceneryPack, name.substr(0, 48));
    EXPECT_EQ(g_sceneryPackIcao, "EDDF");
}

// startSceneryScan returns false while the busy flag is up. A global-only airport leaves the pack
// name empty but still records the airport.
TEST_F(Detection, ScanThreadRunsOneAtATimeAndIsJoined)
{
    tree.global("EDDM");
    ASSERT_TRUE(startSceneryScan(tree.root(), "EDDM"));
    joinSceneryScan();
    EXPECT_FALSE(g_sceneryScanBusy.load());
    g_sceneryScanBusy = true;  // another scan runs
    EXPECT_FALSE(startSceneryScan(tree.root(), "EDDM"));
    // Lowered again, or every later scan in the process would be refused.
    g_sceneryScanBusy = false;
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_EQ(g_sceneryPack, "");
    EXPECT_EQ(g_sceneryPackIcao, "EDDM");
}

// A scan whose thread cannot start gives its busy flag back with a line, so that a later scan
// runs. The thread is refused by a default stack no address space can hold.
TEST_F(Detection, AScanThatCannotStartLeavesTheNextOneFree)
{
    tree.global("EDDM");
    pthread_attr_t old, huge;
    ASSERT_EQ(pthread_getattr_default_np(&old), 0);
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    // A default stack of 2^50 bytes, so creating the thread fails.
    ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t(1) << 50), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    const bool started = startSceneryScan(tree.root(), "EDDM");
    // The old default is restored before any assertion can end the test, so later threads in the
    // process get normal stacks.
    pthread_setattr_default_np(&old);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&old);
    // Called even though no thread started; the test relies on it returning at once in that case.
    joinSceneryScan();
    ASSERT_FALSE(started);
    EXPECT_FALSE(g_sceneryScanBusy.load());
    flushLogQueue();
    bool said = false;
    for (const std::string& t : xpsim::logTexts())
        said = said || t.find("scenery pack scan could not start: ") != std::string::npos;
    EXPECT_TRUE(said);

    // Proves the failed start gave the busy flag back.
    ASSERT_TRUE(startSceneryScan(tree.root(), "EDDM")) << "the next scan starts";
    joinSceneryScan();
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_EQ(g_sceneryPackIcao, "EDDM");
}

// Members of the file that the map lacks are kept, members the map holds replace the file's ("k"
// becomes "new"), and new ones are added ("z"). Keys come out sorted with two-space indents and no
// trailing newline. The non-string "a" stays in the file but is not loaded into the map. The
// publisher for the current key "mine" is taken from the merged result.
TEST_F(Detection, SaveMergesTheFileAndKeepsOtherMembers)
{
    const fs::path file = tree.dir.path / "publishers.json";
    writeFile(file, R"({"a": 1, "b": "from file", "k": "old", "mine": "Acme"})");
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        g_publisherMap = {{"k", "new"}, {"z", "zz"}};
        g_publisherKey = "mine";
    }
    savePublishersTo(file.string());
    EXPECT_EQ(readFile(file), "{\n  \"a\": 1,\n  \"b\": \"from file\",\n  \"k\": \"new\",\n  \"mine\": \"Acme\",\n  \"z\": \"zz\"\n}");
    // The merged text is written to this temporary name and then moved over the file, so it must
    // be gone afterwards.
    EXPECT_FALSE(fs::exists(file.string() + ".stoplume-tmp"));
    std::lock_guard<std::mutex> lk(g_sceneryMtx);
    EXPECT_EQ(g_publisherMap.count("a"), 0u);
    EXPECT_EQ(g_publisherMap.at("b"), "from file");
    EXPECT_EQ(g_scenerypublisher, "Acme");
}

// No file and an empty map still produce a file, holding an empty object.
TEST_F(Detection, SaveWithNothingWritesAnEmptyObject)
{
    const fs::path file = tree.dir.path / "publishers.json";
    savePublishersTo(file.string());
    EXPECT_EQ(readFile(file), "{}");
}

TEST_F(Detection, FailedRenameKeepsTheOldFileAndRemovesTheTemporary)
{
    const fs::path target = tree.dir.path / "publishers.json";
    // The target path is a non-empty directory, so moving the temporary file onto it fails.
    fs::create_directories(target / "occupied");  // a directory where the file should go
    g_publisherMap["k"] = "v";
    savePublishersTo(target.string());
    EXPECT_TRUE(fs::is_directory(target / "occupied"));
    EXPECT_FALSE(fs::exists(target.string() + ".stoplume-tmp"));
}

namespace {
// Stands in for the rename in g_fileOps: it sets errno to EACCES and reports failure, so a refused
// move can be simulated.
bool renameFails(const char*, const char*)
{
    errno = EACCES;
    return false;
}
// Flushes the queued log, then looks for the text anywhere in any line.
bool logHas(const std::string& text)
{
    flushLogQueue();
    for (const std::string& l : xpsim::logTexts())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}
}  // namespace

TEST_F(Detection, AFileThatExistsButDoesNotReadIsNeverSavedOver)
{
    const fs::path file = tree.dir.path / "publishers.json";
    std::string many = "{";
    // 120,000 members make the file go past the size bound on reading.
    for (int i = 0; i < 120000; ++i)
        many += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"a publisher of airport scenery\"";
    many += "}";
    struct Case {
        const char* name;
        std::string text;
        const char* cause;
    } cases[] = {
        {"120,000 members, past the size bound", many, "larger than"},
        {"two members nested 70 deep", R"({"a": "x", "b": )" + std::string(70, '[') + std::string(70, ']') + "}", "nested"},
        {"a trailing comma", R"({"a": "x", "b": "y",})", "not JSON"},
        {"no object", R"(["a", "b"])", "no JSON object"},
    };
    // Each case rewrites the file and logs from a cleared log. The file must stay byte-identical,
    // no temporary may remain, and the log must name the cause inside the fixed message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xpsim::clearLog();
        writeFile(file, c.text);
        g_publisherMap["k"] = "v";
        savePublishersTo(file.string());
        EXPECT_TRUE(readFile(file) == c.text) << "every member kept";
        EXPECT_FALSE(fs::exists(file.string() + ".stoplume-tmp"));
        EXPECT_TRUE(logHas("publishers.json cannot be read (")) << c.cause;
        EXPECT_TRUE(logHas(c.cause)) << c.cause;
        EXPECT_TRUE(logHas(") - not saved over, nothing of it is lost"));
    }

    // A file that reads, or none, is saved; a failed save says so.
    xpsim::clearLog();
    // With the file gone, the save writes the map alone. The map still holds only "k" from the
    // loop, because unreadable files added nothing to it.
    fs::remove(file);
    savePublishersTo(file.string());
    EXPECT_EQ(readFile(file), "{\n  \"k\": \"v\"\n}");
    // The move is made to fail for one save. System file operations are restored before the
    // checks, so a failing check cannot leave the stub in place.
    ftg::g_fileOps.rename = renameFails;
    g_publisherMap["l"] = "w";
    savePublishersTo(file.string());
    ftg::g_fileOps = ftg::systemFileOps();
    // The refused move leaves the earlier file as it was, without the new "l".
    EXPECT_EQ(readFile(file), "{\n  \"k\": \"v\"\n}");
    EXPECT_TRUE(logHas("could not save publishers.json (cannot move "));
    EXPECT_FALSE(logHas("cannot be read"));
    EXPECT_FALSE(fs::exists(file.string() + ".stoplume-tmp"));
}
