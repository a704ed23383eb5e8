// The stamp by which a kept read of a file (the manifest view, the bridge's status) is known to
// still stand: the same presence, size and modification time, that time already past at the look.
#include "core/file_ops.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

TEST(FileStamp, AKeptReadStandsOnlyWhileNothingCouldHaveChanged)
{
    using S = ftg::FileStamp;  // exists, size, modification time, the second of the look
    const S then{true, 100, 1000, 1001};
    struct Case {
        const char* what;
        S then, now;
        bool unchanged;
    } cases[] = {
        {"the same file, its time past at the look", then, S{true, 100, 1000, 1500}, true},
        {"another size", then, S{true, 101, 1000, 1500}, false},
        {"another modification time", then, S{true, 100, 1001, 1500}, false},
        {"gone", then, S{false, 0, 0, 1500}, false},
        {"its time the second of the look: a rewrite then may keep both", S{true, 100, 1000, 1000},
         S{true, 100, 1000, 1500}, false},
        {"missing then and now", S{false, 0, 0, 1000}, S{false, 0, 0, 1500}, true},
        {"come since", S{false, 0, 0, 1000}, S{true, 100, 900, 1500}, false},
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
