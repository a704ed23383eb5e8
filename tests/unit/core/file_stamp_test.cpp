// The stamp by which a kept read of a file (the manifest view, the bridge's status) is known to
// still stand: the same presence, size and modification time, that time already past at the look.
#include "core/file_ops.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

namespace {
ftg::FileStamp stamp(bool exists, std::int64_t size, std::int64_t mtime, std::time_t at)
{
    ftg::FileStamp s;
    s.exists = exists;
    s.size = size;
    s.mtime = mtime;
    s.at = at;
    return s;
}
}  // namespace

TEST(FileStamp, AKeptReadStandsOnlyWhileNothingCouldHaveChanged)
{
    const ftg::FileStamp then = stamp(true, 100, 1000, 1001);
    struct Case {
        const char* what;
        ftg::FileStamp then, now;
        bool unchanged;
    } cases[] = {
        {"the same file, its time past at the look", then, stamp(true, 100, 1000, 1500), true},
        {"another size", then, stamp(true, 101, 1000, 1500), false},
        {"another modification time", then, stamp(true, 100, 1001, 1500), false},
        {"gone", then, stamp(false, 0, 0, 1500), false},
        {"its time the second of the look: a rewrite then may keep both", stamp(true, 100, 1000, 1000),
         stamp(true, 100, 1000, 1500), false},
        {"missing then and now", stamp(false, 0, 0, 1000), stamp(false, 0, 0, 1500), true},
        {"come since", stamp(false, 0, 0, 1000), stamp(true, 100, 900, 1500), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ftg::unchangedSince(c.then, c.now), c.unchanged) << c.what;
}

TEST(FileStamp, ALookTellsTheFileAndTheSecondOfTheLook)
{
    testsupport::TempDir dir;
    const std::string path = dir.str() + "/f.json";
    const std::time_t before = std::time(nullptr);
    EXPECT_FALSE(ftg::fileStampNow(path).exists);
    std::ofstream(path) << "12345";
    const ftg::FileStamp s = ftg::fileStampNow(path);
    EXPECT_TRUE(s.exists);
    EXPECT_EQ(s.size, 5);
    EXPECT_GE(s.at, before);
    EXPECT_LE(s.at, std::time(nullptr));
    EXPECT_GT(s.mtime, 0);
}
