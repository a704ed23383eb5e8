// What an outside file can make the file layer and the readers do: a path holding a NUL touches
// nothing, whoever hands it over; the pack list and the manifest are read within their bounds.
#include "core/log.h"
#include "core/native_path.h"
#include "scenery/apt_file.h"
#include "scenery/durable.h"
#include "scenery/surgery.h"
#include "scenery_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>

using namespace scenerytest;

namespace {

// Maps the path of every regular file under folder to its content. Comparing two snapshots shows
// that no file was created, changed or removed.
std::map<std::string, std::string> filesUnder(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            out[e.path().string()] = readFile(e.path());
    return out;
}

// True when any captured log text contains text as a substring.
bool logHas(const std::string& text)
{
    const auto t = xpsim::logTexts();
    return std::any_of(t.begin(), t.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The largest read the file layer was asked for.
std::size_t s_largestRead = 0;
// Wraps the system read and records the largest byte count requested. Installed as g_fileOps.read,
// it measures how much the pack-list reader asks for at once.
long long measuredRead(std::FILE* f, char* buf, std::size_t n)
{
    s_largestRead = std::max(s_largestRead, n);
    return ftg::systemFileOps().read(f, buf, n);
}

}  // namespace

TEST(OutsidePaths, EveryFileOperationRefusesAPathHoldingANul)
{
    testsupport::TempDir dir;
    const std::string victim = dir.str() + "/apt.dat", other = dir.str() + "/other.dat";
    writeFile(victim, "precious");
    writeFile(other, "other");
    // Each path names the victim up to its NUL, as a system call would read it.
    const std::string atEnd = victim + std::string(1, '\0'), inMiddle = victim + std::string(1, '\0') + "/x";
    const auto before = filesUnder(dir.str());
    // Both forms must fail: the NUL at the end and the NUL followed by more path.
    for (const std::string& bad : {atEnd, inMiddle}) {
        SCOPED_TRACE(escapeControl(bad));
        std::int64_t size = 0, mtime = 0;
        EXPECT_FALSE(ftg::fileStat(bad, size, mtime));
        EXPECT_FALSE(ftg::fileExists(bad));
        EXPECT_FALSE(ftg::syncFile(bad));
        EXPECT_FALSE(ftg::replaceFile(other, bad));
        EXPECT_FALSE(ftg::replaceFile(bad, other));
        EXPECT_FALSE(ftg::copyFile(other, bad));
        EXPECT_FALSE(ftg::copyFile(bad, other));
        EXPECT_FALSE(ftg::landTempFile(other, bad));
        EXPECT_FALSE(ftg::writeFileReplacing(bad, "overwritten"));
        // After the failed writeFileReplacing, the fault record names the NUL as its cause.
        EXPECT_EQ(ftg::lastFileFault().reason, "the path holds a NUL byte");
        std::string text;
        EXPECT_FALSE(ftg::readSmallFile(bad, text));
        EXPECT_FALSE(ftg::sameContent(bad, victim));
        EXPECT_FALSE(removeFile(bad));
        // The temporary sibling name must be refused too, since it carries the same NUL.
        EXPECT_FALSE(removeFile(bad + ".stoplume-tmp"));
        EXPECT_EQ(openFile(bad, "wb"), nullptr);
        ftg::LineReader in;
        EXPECT_FALSE(ftg::openLines(in, bad));
        EXPECT_EQ(ftg::readCutMark(bad).ok, false);
        // clearCutMark returns nothing, so only the snapshot below shows it touched no file.
        ftg::clearCutMark(bad);
        bool changed = false;
        EXPECT_FALSE(ftg::rewriteAirport(bad, "EDDF", [](const std::string&, std::vector<std::string>&) { return true; },
                                         changed));
        EXPECT_EQ(filesUnder(dir.str()), before);
    }
    // Another control character is no NUL: a path holding a tab is a path like any other.
    const std::string tab = dir.str() + "/a\tb.dat";
    EXPECT_TRUE(ftg::writeFileReplacing(tab, "tab"));
    EXPECT_EQ(readFile(tab), "tab");
    EXPECT_TRUE(ftg::copyFile(tab, tab + ".copy"));
    EXPECT_TRUE(removeFile(tab));
}

TEST(PackList, ARowPastItsBoundIsPassedOverWithALineAndNeverHeldWhole)
{
    SimRoot sim;
    setMainThread();
    sim.pack("Near", aptFile(airport("EDDM")));
    sim.pack("Far", aptFile(airport("EDDM")));
    const std::string head = "SCENERY_PACK Custom Scenery/Near/";
    // Trailing blanks are trimmed from an entry: a row of any length can name the pack.
    const auto row = [&](std::size_t size, const char* eol) { return head + std::string(size - head.size(), ' ') + eol; };
    const std::string passedOver = "scenery_packs.ini line 5 is longer than " + std::to_string(ftg::kPackRowMaxBytes) +
                                   " bytes - passed over";
    struct Case {
        const char* name;
        std::size_t size;
        const char* eol;
        bool read;
    } cases[] = {
        {"as long as the bound", ftg::kPackRowMaxBytes, "\n", true},
        {"as long as the bound, its line end apart", ftg::kPackRowMaxBytes, "\r\n", true},
        {"one byte longer", ftg::kPackRowMaxBytes + 1, "\n", false},
        {"one byte longer, its line end apart", ftg::kPackRowMaxBytes + 1, "\r\n", false},
        {"some megabytes", 24u << 20, "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xpsim::clearLog();
        // The row under test names Near and comes first, and Far follows. Reading the EDDM apt.dat
        // from Near shows the row was read, and Far shows it was passed over.
        sim.ini(row(c.size, c.eol) + "SCENERY_PACK Custom Scenery/Far/\n");
        FileOpsOverride restore;
        s_largestRead = 0;
        ftg::g_fileOps.read = measuredRead;
        EXPECT_EQ(ftg::activeAptDatFor(sim.root(), "EDDM"), sim.packFile(c.read ? "Near" : "Far"));
        EXPECT_EQ(logHas(passedOver), !c.read);
        // Even the 24 MiB row never yields a single read request above 2 MiB, so the row is not
        // buffered whole.
        EXPECT_LE(s_largestRead, 2u << 20) << "a long row is dropped as it is read";
    }
    // A last row without a line end is passed over all the same.
    xpsim::clearLog();
    // The oversized row is the only entry and has no line end. It is still dropped, so no pack
    // provides EDDM.
    writeFile(sim.root() + "Custom Scenery/scenery_packs.ini", "I\n1000 Version\nSCENERY\n\n" +
                                                                 std::string(ftg::kPackRowMaxBytes + 1, 'x'));
    EXPECT_EQ(ftg::activeAptDatFor(sim.root(), "EDDM"), "");
    EXPECT_TRUE(logHas(passedOver));
}

TEST(PackList, AnEntryHoldingANulIsPassedOverWithALineShowingTheByte)
{
    SimRoot sim;
    setMainThread();
    xpsim::clearLog();
    sim.pack("Near", aptFile(airport("EDDM")));
    sim.pack("Far", aptFile(airport("EDDM")));
    // The entry names the Near pack up to its NUL.
    sim.ini("SCENERY_PACK Custom Scenery/Near/Earth nav data/apt.dat" + std::string(1, '\0') +
            "\nSCENERY_PACK Custom Scenery/Near" + std::string(1, '\0') + "x/\nSCENERY_PACK Custom Scenery/Far/\n");
    EXPECT_EQ(ftg::activeAptDatFor(sim.root(), "EDDM"), sim.packFile("Far"));
    EXPECT_TRUE(logHas("scenery_packs.ini line 5: the pack path holds a NUL byte - passed over: "
                       "Custom Scenery/Near/Earth nav data/apt.dat\\x00"));
    EXPECT_TRUE(logHas("scenery_packs.ini line 6: the pack path holds a NUL byte - passed over: Custom Scenery/Near\\x00x"));
    EXPECT_EQ(ftg::packAptDat(sim.root(), std::string("a") + '\0'), "");
    // A tab is accepted, and the path is built as the root, the name and /Earth nav data/apt.dat.
    EXPECT_EQ(ftg::packAptDat(sim.root(), "a\tb"), sim.root() + "a\tb/Earth nav data/apt.dat");
}

TEST(Manifest, IsReadWithinItsBoundsOfSizeAndNesting)
{
    testsupport::TempDir dir;
    const std::string rec = R"({"file": "/p/Earth nav data/apt.dat", "icao": "EDDF", "x": )";
    // padded(size) gives exactly size bytes: 1 + rec.size() + (size - rec.size() - 4) + 3.
    // nested(levels) adds levels arrays inside the record's two levels, so
    // nested(kManifestMaxDepth - 2) sits right at the bound.
    const auto padded = [&](std::size_t size) { return "[" + rec + std::string(size - rec.size() - 4, ' ') + "0}]"; };
    const auto nested = [&](int levels) { return "[" + rec + std::string(levels, '[') + std::string(levels, ']') + "}]"; };
    struct Case {
        const char* name;
        std::string text;
        bool read;
    } cases[] = {
        {"as large as the bound", padded(ftg::kManifestMaxBytes), true},
        {"one byte larger", padded(ftg::kManifestMaxBytes + 1), false},
        {"nested as deep as the bound (a record is two levels)", nested(ftg::kManifestMaxDepth - 2), true},
        {"one level deeper", nested(ftg::kManifestMaxDepth - 1), false},
        {"brackets in a text do not nest", "[" + rec + "\"" + std::string(200, '[') + "\"}]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(ftg::manifestPath(dir.str()), c.text);
        nlohmann::json records;
        EXPECT_EQ(ftg::readManifest(dir.str(), records), c.read ? ftg::ManifestRead::ok : ftg::ManifestRead::unreadable);
        EXPECT_EQ(records.size(), c.read ? 1u : 0u);
        // A no-op edit reports success only when the manifest could be read.
        EXPECT_EQ(ftg::editManifest(dir.str(), [](nlohmann::json&) { return true; }), c.read);
        if (!c.read) {
            EXPECT_EQ(readFile(ftg::manifestPath(dir.str())), c.text) << "an unreadable manifest is never saved over";
        }
    }
}

namespace {

// Bytes read from the cut mark through the file layer.
std::string s_markPath;
// The mark's FILE*, set by openNotingMark and compared in readCountingMark, so that only bytes
// read from the mark itself are counted.
std::FILE* s_markFile = nullptr;
long long s_markBytes = 0;
// Opens through the system layer and remembers the handle when the path is the mark's.
std::FILE* openNotingMark(const char* path, const char* mode)
{
    std::FILE* f = ftg::systemFileOps().open(path, mode);
    if (path == s_markPath)
        s_markFile = f;
    return f;
}
// Fails only the mark's open, with EACCES, which the reader logs as "Permission denied".
std::FILE* openMarkDenied(const char* path, const char* mode)
{
    if (path == s_markPath) {
        errno = EACCES;
        return nullptr;
    }
    return ftg::systemFileOps().open(path, mode);
}
// The mark removed after its status was looked at, before it is opened.
std::FILE* openMarkGone(const char* path, const char* mode)
{
    // ENOENT here makes the mark read as absent, with no log line.
    if (path == s_markPath) {
        errno = ENOENT;
        return nullptr;
    }
    return ftg::systemFileOps().open(path, mode);
}
// Counts bytes actually read from the mark's handle, skipping failed and empty reads.
long long readCountingMark(std::FILE* f, char* buf, std::size_t n)
{
    const long long got = ftg::systemFileOps().read(f, buf, n);
    if (f == s_markFile && got > 0)
        s_markBytes += got;
    return got;
}

}  // namespace

TEST(CutMark, IsReadOnlyAsFarAsAMarkGoesAndOnlyFromARegularFile)
{
    testsupport::TempDir dir;
    const std::string f = dir.str() + "/Earth nav data/apt.dat";
    writeFile(f, "12345");
    const std::string mark = f + ftg::kCutMarkSuffix;
    const std::string valid = "5 1700000000\n";
    struct Case {
        const char* name;
        std::function<void()> make;
        bool ok;
        const char* line;  // the line's cause, nullptr for none
    } cases[] = {
        {"a mark", [&] { writeFile(mark, valid); }, true, nullptr},
        {"a mark as long as the bound", [&] { writeFile(mark, valid + std::string(ftg::kCutMarkMaxBytes - valid.size(), ' ')); },
         true, nullptr},
        {"one byte longer", [&] { writeFile(mark, valid + std::string(ftg::kCutMarkMaxBytes + 1 - valid.size(), ' ')); },
         false, "larger than 256 bytes"},
        {"a sparse 256 MiB file", [&] {
             writeFile(mark, valid);
             // The mark becomes 256 MiB without writing its content, so the size check must reject
             // it before reading.
             fs::resize_file(mark, std::uintmax_t(256) << 20);
         }, false, "larger than 256 bytes"},
        {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", mark); }, false, "not a regular file"},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(mark.c_str(), 0600), 0); }, false, "not a regular file"},
        {"a folder", [&] { fs::create_directories(mark); }, false, "not a regular file"},
        {"no mark", [] {}, false, nullptr},
        {"a mark gone before it is opened", [&] { writeFile(mark, valid); }, false, nullptr},
        {"a mark that cannot be opened", [&] { writeFile(mark, valid); }, false, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xpsim::clearLog();
        // Clears whatever the previous case left, whether a link, a pipe or a folder, before this
        // case builds its own.
        fs::remove_all(mark);
        c.make();
        FileOpsOverride restoreOps;
        s_markPath = mark;
        s_markFile = nullptr;
        s_markBytes = 0;
        // The case name picks the open hook: a vanished mark, a denied mark, or the counting hook
        // for all others.
        ftg::g_fileOps.open = std::string(c.name) == "a mark gone before it is opened" ? openMarkGone
                              : std::string(c.name) == "a mark that cannot be opened"  ? openMarkDenied
                                                                                        : openNotingMark;
        ftg::g_fileOps.read = readCountingMark;
        const ftg::CutMark m = ftg::readCutMark(f);
        // Log lines are queued, so they are flushed before logHas looks for them.
        flushLogQueue();
        EXPECT_EQ(m.ok, c.ok);
        // Whatever the case, no more than one byte past the bound is read from the mark.
        EXPECT_LE(s_markBytes, static_cast<long long>(ftg::kCutMarkMaxBytes) + 1);
        // The log escapes control characters in the path, so the expected prefix is escaped the
        // same way.
        const std::string line = escapeControl(mark) + " is no cut mark (";
        EXPECT_EQ(logHas(line), c.line != nullptr);
        if (c.line) {
            EXPECT_TRUE(logHas(line + c.line + ") - taken as none")) << c.line;
        }
    }
    // Removes the last case's mark so that it does not outlive the test.
    fs::remove_all(mark);
}
