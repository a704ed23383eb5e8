// The Windows forms of the file operations: the flush through a handle, the move that replaces an
// existing target (tried again while a reader holds it), the copy that lands whole or not at all,
// the settings file rewritten over itself, and the folder listing.
#include "core/log.h"
#include "core/settings.h"
#include "lights/glow_files.h"
#include "scenery/durable.h"
#include "sim_fixture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using testsupport::SimTest;
using testsupport::TempDir;

namespace {
void write(const std::string& path, const std::string& text)
{
    // Binary mode keeps the bytes as given, with no line-end translation.
    std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::string& path)
{
    std::string out;
    // Reads through the library's own reader, ignoring its result.
    ftg::readSmallFile(path, out);
    return out;
}

// The target held open as the C library's fopen holds a file: without delete sharing.
HANDLE holdOpen(const std::string& path)
{
    // Read and write sharing are granted but not delete sharing, so a move over this file is
    // refused while the handle is open.
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

TEST(WindowsFiles, ReplaceAndCopyLandOverAnExistingTarget)
{
    TempDir d;
    const std::string a = d.str() + "/a.txt", b = d.str() + "/b.txt", dst = d.str() + "/apt.dat";
    write(a, "new content");
    write(dst, "old");
    EXPECT_TRUE(ftg::syncFile(a));
    // Syncing a missing file reports false.
    EXPECT_FALSE(ftg::syncFile(d.str() + "/missing"));
    EXPECT_TRUE(ftg::replaceFile(a, dst));
    EXPECT_EQ(read(dst), "new content");
    // The replace is a move: the source is gone.
    EXPECT_FALSE(fs::exists(a));

    write(b, std::string(300000, 'b'));
    EXPECT_TRUE(ftg::copyFile(b, dst));
    EXPECT_EQ(read(dst), std::string(300000, 'b'));
    EXPECT_FALSE(fs::exists(dst + ".stoplume-part"));
    // A copy from a missing source fails and, like the good copy, leaves no part file.
    EXPECT_FALSE(ftg::copyFile(d.str() + "/missing", dst));
    EXPECT_FALSE(fs::exists(dst + ".stoplume-part"));

    // The cut mark written for a file reads back with its size and time.
    ftg::writeMark(dst, 300000, 1700000000);
    const ftg::CutMark m = ftg::readCutMark(dst);
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(m.size, 300000);
    EXPECT_EQ(m.mtime, 1700000000);
}

TEST(WindowsFiles, AReplaceWaitsOutABriefReaderAndGivesUpOnALongOne)
{
    TempDir d;
    const std::string src = d.str() + "/src", dst = d.str() + "/ftg_manifest.json";
    write(src, "[1]");
    write(dst, "[0]");
    HANDLE h = holdOpen(dst);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A plain move fails while the target is held, so the replace below succeeds only by trying
    // again.
    ASSERT_FALSE(MoveFileExA(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING)) << "a held target refuses the move";
    // Releases the target after 40 ms, while replaceFile is still trying.
    std::thread reader([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        CloseHandle(h);
    });
    EXPECT_TRUE(ftg::replaceFile(src, dst));
    reader.join();
    EXPECT_EQ(read(dst), "[1]");

    write(src, std::string(1000, 'x'));
    h = holdOpen(dst);
    const auto t0 = std::chrono::steady_clock::now();
    // Held throughout, the target makes the copy give up within a second, unchanged and with no
    // part file left.
    EXPECT_FALSE(ftg::copyFile(src, dst));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    CloseHandle(h);
    EXPECT_EQ(read(dst), "[1]") << "the target stays as it was";
    EXPECT_FALSE(fs::exists(dst + ".stoplume-part"));
}

TEST(WindowsFiles, ListingNamesFilesOnlyWithOrWithoutTheTrailingSlash)
{
    TempDir d;
    write(d.str() + "/stopbar_light_g3_day.obj", "");
    write(d.str() + "/settings.json", "");
    fs::create_directory(d.path / "sub");
    // The same folder plain, with a slash and with a backslash; the sub folder is never listed.
    for (const std::string& dir : {d.str(), d.str() + "/", d.str() + "\\"}) {
        std::vector<std::string> names = listDir(dir);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "stopbar_light_g3_day.obj"})) << dir;
    }
    EXPECT_TRUE(listDir(d.str() + "/none").empty());
}

TEST_F(SimTest, SettingsAreRewrittenOverTheExistingFile)
{
    startEnabled();
    const std::string path = tree.pluginDir + "/resources/settings.json";
    // Two saves, so the second one writes over an existing settings file.
    g_logLevel = 0;
    saveSettings();
    g_logLevel = 1;
    saveSettings();  // the C library's rename would refuse to replace it
    EXPECT_NE(read(path).find("\"log_level\": 1"), std::string::npos) << read(path);
    EXPECT_FALSE(fs::exists(path + ".stoplume-tmp"));
    for (const std::string& t : xpsim::logTexts())
        EXPECT_EQ(t.find("could not save settings.json"), std::string::npos);
    stopClean();
}
