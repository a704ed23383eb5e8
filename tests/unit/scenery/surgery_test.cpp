// The length-preserving rewrite and the scan, suppress and restore operations, in temporary
// simulator trees, with failures made through the file seam.
#include "scenery/surgery.h"
#include "scenery_fixture.h"
#include "tree_snapshot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

using namespace scenerytest;

namespace {

// One row of a fixture as written and as a cut must leave it.
struct Row {
    // orig is the text written into the fixture and cut is the text a suppress must leave. Both
    // forms come from the same pattern, so they always have the same length.
    std::string orig, cut;
};
Row same(const std::string& r)
{
    // Both forms are equal, so this is a row the cut must leave byte for byte.
    return {r, r};
}
// The row with each "{...}" code blanked in the cut form and kept in the original.
Row cutRow(const std::string& pattern)
{
    // Each braced code goes into the original as written and into the cut as the same number of
    // spaces, so the row keeps its length. For example, "111 x y {101}" gives "111 x y 101" and
    // "111 x y    ". The braces appear in neither form. Each '{' must have a '}' after it.
    Row r;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{') {
            const std::size_t e = pattern.find('}', i);
            const std::string code = pattern.substr(i + 1, e - i - 1);
            r.orig += code;
            r.cut += std::string(code.size(), ' ');
            // i stops on the closing brace, and the loop's ++i then steps past it, which is why
            // the brace reaches neither form.
            i = e;
        } else {
            r.orig += pattern[i];
            r.cut += pattern[i];
        }
    }
    return r;
}

// Two airports: EDDM (named 101 run, 105 run, unnamed 101 run, hold run, pavement nodes, helipad)
// and EDDF (a named 101 run that must stay).
std::vector<Row> twoAirports()
{
    // In EDDM only four rows differ between the two forms. These are the first node and the Bézier
    // row of "A centreline" and both 111 rows of "lead-off". The end node 116 and closing node 115
    // keep their codes, and so do the unnamed run, the hold run, the pavement rows and all of
    // EDDF. The "99" row ends the file, and threeAirports inserts in front of it.
    return {
        same("I"),
        same("1200 Generated"),
        same(""),
        same("1 1487 1 0 EDDM Munich"),
        same("1302 icao_code EDDM"),
        same("100 60.00 1 0 0.25 1 3 0 08L " + at(0, -500) + " 0 0 3 0 0 0 26R " + at(0, 500) + " 0 0 3 0 0 0"),
        same("102 H1 " + at(-300, 0) + " 0 10 10 1 0 0 0.25 0"),
        same("110 1 0.25 0 Apron"),
        same("111 " + at(-200, 0) + " 1 101"),
        same("113 " + at(-200, 20) + " 1 101"),
        same("120 A centreline"),
        cutRow("111 " + at(0, 0) + " 51 {101}"),
        cutRow("112 " + at(0, 20) + " " + at(5, 30) + " 1 {101}"),
        same("116 " + at(0, 60) + " " + at(-5, 70) + " 1 101"),
        same("120 lead-off"),
        cutRow("111 " + at(100, 0) + " {105}"),
        cutRow("111 " + at(100, 20) + " {105}"),
        same("115 " + at(100, 40) + " 105"),
        same("120 unnamed"),
        same("111 " + at(600, 0) + " 101"),
        same("115 " + at(600, 30)),
        same("120 hold"),
        same("111 " + at(-100, 0) + " 4 103"),
        same("115 " + at(-100, 30) + " 4"),
        same("1200"),
        same("1201 " + at(0, -10) + " both 0 n0"),
        same("1201 " + at(0, 80) + " both 1 n1"),
        same("1202 0 1 twoway taxiway_E A"),
        same("1300 " + at(-900, 0) + " 90 gate jets A1"),
        same("1 1300 1 0 EDDF Frankfurt"),
        same("120 B"),
        same("111 " + at(0, 0) + " 101"),
        same("115 " + at(0, 30)),
        same("1201 " + at(0, -10) + " both 0"),
        same("1201 " + at(0, 40) + " both 1"),
        same("1202 0 1 twoway taxiway B"),
        same("99"),
    };
}

std::string joined(const std::vector<Row>& rows, bool cut, const char* eol)
{
    // Every row, the last included, is followed by eol. A file made here therefore ends in a line
    // break after "99", and the two line-ending forms differ in size by one byte per row.
    std::string s;
    for (const Row& r : rows)
        s += (cut ? r.cut : r.orig) + eol;
    return s;
}

std::vector<std::string> lines(const std::string& text)
{
    // Rows are split on line feeds, and one trailing carriage return is dropped from each row. A
    // CRLF text and an LF text with the same rows therefore compare equal. A final line feed adds
    // no empty last row, and an empty text gives no rows.
    std::vector<std::string> out;
    std::size_t b = 0;
    while (b < text.size()) {
        std::size_t e = text.find('\n', b);
        if (e == std::string::npos)
            e = text.size();
        std::string row = text.substr(b, e - b);
        if (!row.empty() && row.back() == '\r')
            row.pop_back();
        out.push_back(row);
        b = e + 1;
    }
    return out;
}

// A simulator tree with the two airports in one custom pack.
struct CutTree {
    // sim owns the temporary simulator tree. file is the pack's apt.dat, and orig is the backup
    // path next to it. plugin is the plug-in folder that holds the manifest and the light files.
    // original is the text the pack was created with, and icao is the airport that suppress cuts.
    SimRoot sim;
    std::string file, orig, plugin;
    std::string original;
    std::string icao = "EDDM";
    // Of the whole tree, the cut and its restore touch the airport's apt.dat, its backup and mark
    // beside it and the manifest: nothing else.
    testsupport::TreeSnapshot snap;
    explicit CutTree(const std::string& text, const std::string& id = "EDDM", const std::string& pack = "Munich Pack")
        : icao(id)
    {
        // The pack is written and listed in the ini ahead of the global airports before the
        // snapshot is taken. This puts them in the baseline, so the tree's later checks treat only
        // the listed paths as free to change.
        sim.pack(pack, text);
        sim.ini("SCENERY_PACK Custom Scenery/" + pack + "/\nSCENERY_PACK *GLOBAL_AIRPORTS*\n");
        file = sim.packFile(pack);
        orig = file + ".stoplume-orig";
        plugin = sim.pluginDir();
        original = text;
        const std::string rel = "Custom Scenery/" + pack + "/Earth nav data/apt.dat";
        snap.take(sim.dir.path);
        // The mayChange calls chain, and each one adds a path relative to the tree root. The last
        // one, on the plug-in folder, uses a wildcard so that the light file of any airport is
        // allowed.
        snap.mayChange(rel).mayChange(rel + ".stoplume-orig").mayChange(rel + ".stoplume-cut");
        snap.mayChange("Resources/plugins/Stoplume/ftg_manifest.json").mayChange("Resources/plugins/Stoplume/ftg_lights_*");
    }
    // suppress runs with scanScope, the default scope. restore passes false as the last argument
    // of restoreFile, which keeps the refusals. The stale-backup test shows that true restores
    // over a file that changed since the cut.
    ftg::OpResult suppress() const { return ftg::suppress(sim.root(), icao, plugin, ftg::scanScope()); }
    ftg::OpResult restore() const { return ftg::restoreFile(file, plugin, false); }
    // The mark holds "size mtime\n" of the cut file once a cut is final, and "-1 0\n" while it is
    // provisional, as the crash tests read it.
    std::string mark() const { return readFile(file + ".stoplume-cut"); }
    nlohmann::json manifest() const { return ftg::loadManifest(plugin); }
    // The original is back and nothing of the cut is left: no backup, mark, record or temporary.
    void expectOriginalBackAndClean() const
    {
        EXPECT_EQ(readFile(file), original);
        EXPECT_FALSE(fs::exists(orig));
        EXPECT_FALSE(fs::exists(file + ".stoplume-cut"));
        // An empty JSON array is the manifest with no records, which is how every test below
        // compares a cleaned-up state.
        EXPECT_EQ(manifest(), nlohmann::json::array());
        expectNoStrays();
    }
    // No temporary or part file is left beside the apt.dat or the plug-in's files.
    void expectNoStrays() const
    {
        // Only the apt.dat's own folder and the plug-in folder are listed, without descending into
        // subfolders. Any name containing either temporary suffix fails, and the name is reported
        // with it.
        for (const auto& dir : {fs::path(file).parent_path(), fs::path(plugin)})
            for (const auto& e : fs::directory_iterator(dir)) {
                const std::string name = e.path().filename().string();
                EXPECT_EQ(name.find(".stoplume-tmp"), std::string::npos) << name;
                EXPECT_EQ(name.find(".stoplume-part"), std::string::npos) << name;
            }
    }
};

// File-operation faults aimed at one file of the cut.
bool endsWith(const char* s, const char* tail)
{
    // The n >= m check keeps s + n - m inside the string. An empty tail matches every path.
    const std::size_t n = std::strlen(s), m = std::strlen(tail);
    return n >= m && std::strcmp(s + n - m, tail) == 0;
}
// s_target is the handle that one of the open hooks below picks and that the read or write hooks
// then compare against. It is shared by the hooks of every test, so callers reset it to nullptr
// before each run.
std::FILE* s_target = nullptr;
// The file whose opening marks s_target.
const char* s_targetTail = "apt.dat.stoplume-tmp";
// The file is opened normally, and the handle is remembered only when the path ends with
// s_targetTail. A later open of a matching path replaces the remembered handle.
std::FILE* openMarkingTmp(const char* path, const char* mode)
{
    std::FILE* f = std::fopen(path, mode);
    if (endsWith(path, s_targetTail))
        s_target = f;
    return f;
}
bool writeFailingTmp(std::FILE* f, const char* d, std::size_t n)
{
    // A write to the marked handle fails without writing anything. Any other write succeeds only
    // if fwrite takes all n bytes.
    return f != s_target && std::fwrite(d, 1, n, f) == n;
}
bool syncFailingTmp(const char* path)
{
    // The sync is refused only for the rewrite's temporary file, and every other path goes to the
    // system's sync.
    return !endsWith(path, "apt.dat.stoplume-tmp") && ftg::systemFileOps().sync(path);
}
bool renameFailingTmp(const char* src, const char* dst)
{
    // The move fails only when the rewrite's temporary file is the source, and it then leaves both
    // files as they were.
    return !endsWith(src, "apt.dat.stoplume-tmp") && std::rename(src, dst) == 0;
}
// This counts the opens of the pack apt.dat. Because of the &&, the counter moves only for
// matching paths, and the second such open becomes s_target. Callers reset the counter, since it
// persists across runs.
int s_opens = 0;
std::FILE* openCountingAptDat(const char* path, const char* mode)
{
    std::FILE* f = std::fopen(path, mode);
    if (endsWith(path, "Earth nav data/apt.dat") && ++s_opens == 2)
        s_target = f;
    return f;
}
long long readFailingSecondAptDat(std::FILE* f, char* buf, std::size_t n)
{
    // Reads of the target return -1 with errno set to EIO. Other reads return the byte count from
    // fread, which is 0 at end of file.
    if (f != s_target)
        return static_cast<long long>(std::fread(buf, 1, n, f));
    errno = EIO;
    return -1;
}
// A move that fails after the target is already gone.
bool renameLosingTarget(const char* src, const char* dst)
{
    // The destination apt.dat is removed before the failure is reported. After this the airport
    // file is gone while the cut still sits in the temporary file, which is the state the caller
    // must recover from.
    if (!endsWith(src, "apt.dat.stoplume-tmp"))
        return std::rename(src, dst) == 0;
    std::remove(dst);
    return false;
}
bool renameFailingManifest(const char* src, const char* dst)
{
    // The refusal depends on the destination only, so every save of the manifest fails, whatever
    // temporary name it came from.
    return !endsWith(dst, "ftg_manifest.json") && std::rename(src, dst) == 0;
}
bool renameFailingLights(const char* src, const char* dst)
{
    // The match is a substring anywhere in the destination, so the light file of any airport is
    // refused.
    return std::strstr(dst, "ftg_lights_") == nullptr && std::rename(src, dst) == 0;
}
// The plug-in stops right after the cut file replaced the apt.dat.
bool renameThenCrash(const char* src, const char* dst)
{
    // The rename runs first and is kept. The throw comes only after the rewrite's temporary file
    // has replaced the apt.dat, so the cut is on disk while the operation never reaches its own
    // later steps.
    const bool ok = std::rename(src, dst) == 0;
    if (endsWith(src, "apt.dat.stoplume-tmp"))
        throw std::runtime_error("simulated crash");
    return ok;
}

// The plug-in stops right after the restore's copy replaced the apt.dat.
bool renameThenCrashOnRestoreCopy(const char* src, const char* dst)
{
    // The same order applies to the restore: the copy has already replaced the apt.dat when the
    // throw interrupts the rest of the restore.
    const bool ok = std::rename(src, dst) == 0;
    if (endsWith(src, "apt.dat.stoplume-part"))
        throw std::runtime_error("simulated crash");
    return ok;
}
// The plug-in stops inside the write of the final cut mark (the provisional one lands).
std::FILE* openMarkingCutMark(const char* path, const char* mode)
{
    // Any path containing the mark suffix is matched, including a temporary file of the mark. The
    // last such open becomes s_target.
    std::FILE* f = std::fopen(path, mode);
    if (std::strstr(path, ".stoplume-cut"))
        s_target = f;
    return f;
}
bool writeCrashingFinalMark(std::FILE* f, const char* d, std::size_t n)
{
    // Writes that start with "-1 " are let through, so the provisional mark is written whole. Any
    // other write to the marked handle throws before a byte of it lands.
    if (f == s_target && std::strncmp(d, "-1 ", 3) != 0)
        throw std::runtime_error("simulated crash");
    return std::fwrite(d, 1, n, f) == n;
}

// The two airports with an unlit third one (LOWW) before the end of the file.
std::vector<Row> threeAirports()
{
    // rows.end() - 1 is the "99" row, so LOWW's header and code row go in just before it and stay
    // inside the file.
    std::vector<Row> rows = twoAirports();
    rows.insert(rows.end() - 1, {same("1 100 0 0 LOWW Vienna"), same("1302 icao_code LOWW")});
    return rows;
}

}  // namespace

// Each case puts its row under a lone 120 row, which makes it feature 0. The taken and hold sets
// are then either {0} or empty. blanked must be true exactly when the wanted row differs. For
// example, "51 101" turns into "51" followed by four spaces: the separator and three blanked
// characters.
TEST(StripBlockLights, BlanksOnlyTakenCodesAfterTheCoordinates)
{
    struct Case {
        const char* what;
        std::string row, want;
        bool taken, hold;
    } cases[] = {
        {"painted line kept, 101 blanked", "111 48.1 11.2 51 101", "111 48.1 11.2 51    ", true, false},
        {"end node keeps its code", "116 48.1 11.2 48.2 11.3 101", "116 48.1 11.2 48.2 11.3 101", true, false},
        {"closing Bézier node loses it", "114 48.1 11.2 48.2 11.3 1 105", "114 48.1 11.2 48.2 11.3 1    ", true, false},
        {"control point fields are never codes", "112 48 11 101 105 1 101", "112 48 11 101 105 1    ", true, false},
        {"four digits are no code", "111 48.1 11.2 1010", "111 48.1 11.2 1010", true, false},
        {"hold codes only through holdFeatures", "111 48.1 11.2 103", "111 48.1 11.2 103", true, false},
        {"hold feature", "113 48.1 11.2 104 101", "113 48.1 11.2     101", false, true},
        {"tabs separate fields", "111\t48.1\t11.2\t101", "111\t48.1\t11.2\t   ", true, false},
        {"a code with a leading zero, as the extraction reads it", "111 48.1 11.2 0101", "111 48.1 11.2     ", true, false},
        {"101.0 is no code in either", "111 48.1 11.2 101.0", "111 48.1 11.2 101.0", true, false},
        {"not a taken feature", "111 48.1 11.2 101", "111 48.1 11.2 101", false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> rows = {"120", c.row};
        const bool blanked = ftg::stripBlockLights(rows, c.taken ? std::set<int>{0} : std::set<int>{},
                                                   c.hold ? std::set<int>{0} : std::set<int>{});
        EXPECT_EQ(rows[1], c.want) << c.what;
        EXPECT_EQ(blanked, c.row != c.want) << c.what;
    }
    // A pavement after the last taken feature, a helipad row and features counted per 120 row.
    std::vector<std::string> rows = {"120\tA", "111 1 2 101", "", "110 1 0.25 0 x", "111 1 2 101", "102 H1 1 2 0 10 10 1 0 0 0.25 0",
                                     "120 B", "111 1 2 101"};
    const std::vector<std::string> want = {"120\tA", "111 1 2    ", "", "110 1 0.25 0 x", "111 1 2 101",
                                           "102 H1 1 2 0 10 10 1 0 0 0.25 0", "120 B", "111 1 2 101"};
    EXPECT_TRUE(ftg::stripBlockLights(rows, {0}, {}));
    EXPECT_EQ(rows, want);
}

TEST(StripBlockLights, CountsFeaturesAndSplitsFieldsAsTheExtractionDoes)
{
    // Vertical tabs and form feeds separate fields for the extraction, and only a 120 row opens a
    // feature (routing rows before and between the features open none): the strip must count the
    // same features and see the same codes, or it blanks a kept feature and leaves a taken one lit.
    std::vector<std::string> rows = {
        "1 100 0 0 EDDM Test",
        "1200 routing",
        "1201 " + at(0, -10) + " both 0 n0",
        "1201 " + at(0, 50) + " both 1 n1",
        "1202 0 1 twoway taxiway_E A",
        "\v120 Taken",
        "111 " + at(0, 0) + " 101\f",
        "111 " + at(0, 20) + " \v105",
        "115 " + at(0, 40) + " 105\v",
        "120 kept",
        "111 " + at(300, 0) + "\f101",
        "115 " + at(300, 20),
        "1201 " + at(600, -10) + " both 2 n2",
        "1201 " + at(600, 30) + " both 3 n3",
        "1202 2 3 twoway taxiway_E B",
        "120\ftaken too",
        "111 " + at(600, 0) + " 101",
        "115 " + at(600, 20),
    };
    // The vertical tab in front of the first 120 row still lets it open feature 0. "120 kept" is
    // feature 1, and "120\ftaken too" is feature 2. The 1200 to 1202 routing rows open none.
    const ftg::BlockLights lights = ftg::classifyBlock(rows, ftg::scanScope());
    ASSERT_EQ(lights.takenFeatures, (std::set<int>{0, 2}));
    std::vector<std::string> cut = rows;
    EXPECT_TRUE(ftg::stripBlockLights(cut, lights.takenFeatures, lights.holdFeatures));
    std::vector<std::string> want = rows;
    // Only the code is blanked, to the same width. The form feed or vertical tab next to it stays
    // in place, so every row keeps its length.
    want[6] = "111 " + at(0, 0) + "    \f";
    want[7] = "111 " + at(0, 20) + " \v   ";  // the end node (row 8) keeps its code
    want[16] = "111 " + at(600, 0) + "    ";
    EXPECT_EQ(cut, want);
    // Nothing taken is left lit; the kept feature is.
    const auto left = ftg::lightStringsFromBlock(cut);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].feature, 1);
}

TEST(RewriteBlocks, NoMatchLeavesTheFileAndBulkCopyMatchesRowByRow)
{
    SimRoot sim;
    const std::string f = sim.root() + "apt.dat";
    const std::string text = joined(twoAirports(), false, "\r\n");
    writeFile(f, text);
    // A fixed mtime is set so that the stat below can show that a rewrite with no match never
    // touched the file.
    setMtime(f, 1600000000);
    // changed starts as true, so that the false checks below prove each call cleared it.
    bool changed = true;
    const auto none = [](const std::string&, std::vector<std::string>&) { return false; };
    EXPECT_TRUE(ftg::rewriteBlocks(f, none, changed));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(ftg::rewriteAirport(f, "KBOS", none, changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(readFile(f), text);
    std::int64_t s = 0, t = 0;
    ftg::fileStat(f, s, t);
    EXPECT_EQ(t, 1600000000);
    EXPECT_FALSE(fs::exists(f + ".stoplume-tmp"));

    // The bulk copy of one airport's rewrite writes the same bytes as the row-by-row rewrite.
    const auto mark = [](const std::string& icao, std::vector<std::string>& rows) {
        // The first row of an EDDM block already starts with '1', so the callback changes no text
        // but reports a change. Both rewrites then have to write the file, and any byte difference
        // between them comes from the rewriting itself.
        if (icao != "EDDM")
            return false;
        rows[0][0] = '1';
        return true;
    };
    // dup is a second EDDM header. Together with the KBOS block that carries EDDM's code row and
    // the tab-separated header, it gives the block search several candidates in one file.
    const std::string dup = "1 1 0 0 EDDM again\n1302 icao_code EDDM\n120\n";
    std::vector<std::string> inputs = {
        text, joined(twoAirports(), false, "\n"), "I\r\n1 1 0 0 EDDM x\r\n100 a\r\n1 1 0 0 KBOS y\r\n110 b\r",
        "1 1 0 0 KBOS x\n1302 icao_code EDDM\n99\n" + dup + "\r\n1\t2 0 0 EDDM tab\n" + dup + "1 1 0 0 EDDF z\n120 c",
        "\r\r\n1 1 0 0 EDDM x\r\r\n99\r\nrest\r",
        // The file's only carriage return exactly where the first copy starts, and the last one
        // inside a block, just before where the next copy starts.
        "\r\nI\n1 1 0 0 EDDM x\n120\n99\n", "1 1 0 0 EDDM x\n120\r\n1 1 0 0 KBOS y\n110 b\n" + dup + "99\n"};
    // A carriage return as the last byte of a bulk-copy chunk (4 MiB from where a copy starts),
    // once before a line feed and once alone, before the airport's block and after it.
    const auto crAt = [](std::string& s, std::size_t at, bool lone) {
        // Lines of 80 bytes ("p" times 78 plus CRLF) are added until s is within 100 bytes of
        // `at`. Then 'q' fills up to exactly `at`, so the carriage return lands at offset `at`. A
        // lone return is followed by 'x' instead of a line feed. s must not already be longer than
        // `at`, or the unsigned difference wraps around.
        while (at - s.size() > 100)
            s += std::string(78, 'p') + "\r\n";
        s += std::string(at - s.size(), 'q') + (lone ? "\rx\r\n" : "\r\n");
    };
    // chunk is 4194304 bytes. In the first input the first return sits at byte 4194303, the last
    // byte of the first chunk copied from the start of the file. The second sits at tail +
    // 4194303, the last byte of the first chunk of the copy that starts at "99". The two returns
    // take opposite lone settings.
    const std::size_t chunk = 4u << 20;
    for (const bool lone : {false, true}) {
        std::string in = "I\r\n1200 Generated\r\n";
        crAt(in, chunk - 1, lone);
        in += "1 1 0 0 EDDM x\r\n120\r\n";
        const std::size_t tail = in.size();  // the copy after the block starts at its "99" row
        in += "99\r\n";
        crAt(in, tail + chunk - 1, !lone);
        inputs.push_back(in + "end\r\n");
    }
    for (const std::string& in : inputs) {
        writeFile(f, in);
        // Each input is written twice, once for the row-by-row rewrite and once for the airport
        // rewrite, so both start from the same bytes.
        ASSERT_TRUE(ftg::rewriteBlocks(f, mark, changed));
        const std::string rowByRow = readFile(f);
        writeFile(f, in);
        ASSERT_TRUE(ftg::rewriteAirport(f, "EDDM", mark, changed));
        EXPECT_TRUE(changed);
        // Compared whole, reported by the first differing byte (the large inputs are megabytes).
        const std::string bulk = readFile(f);
        const std::size_t n = std::min(bulk.size(), rowByRow.size());
        // The comparison stops at the shorter length. If one output is a prefix of the other, the
        // reported byte is the end of the shorter one.
        const std::size_t at = std::mismatch(bulk.begin(), bulk.begin() + n, rowByRow.begin()).first - bulk.begin();
        EXPECT_TRUE(bulk == rowByRow) << "first difference at byte " << at << " of the input beginning "
                                      << in.substr(0, 60);
    }
}

TEST(RewriteBlocks, ReadErrorFailsAndKeepsTheOriginal)
{
    SimRoot sim;
    const std::string f = sim.root() + "apt.dat";
    const std::string text = joined(twoAirports(), false, "\n");
    writeFile(f, text);
    FileOpsOverride restore;
    // The first megabyte reads, then the disk fails.
    ftg::g_fileOps.read = [](std::FILE* file, char* buf, std::size_t n) -> long long {
        // While the file position is at most 100, the hook reads up to 100 bytes per call. Once
        // the position is past 100, every read returns -1, so both rewrites fail part of the way
        // through the file.
        return std::ftell(file) > 100 ? -1 : static_cast<long long>(std::fread(buf, 1, std::min<std::size_t>(n, 100), file));
    };
    const auto all = [](const std::string&, std::vector<std::string>&) { return true; };
    bool changed = false;
    EXPECT_FALSE(ftg::rewriteBlocks(f, all, changed));
    EXPECT_FALSE(ftg::rewriteAirport(f, "EDDF", all, changed));
    // The system operations are put back before the checks, so the file is read without the
    // failing hook.
    ftg::g_fileOps = ftg::systemFileOps();
    EXPECT_EQ(readFile(f), text);
    EXPECT_FALSE(fs::exists(f + ".stoplume-tmp"));
}

TEST(Scan, UnknownInvalidUnlitAndHeaderlessAirports)
{
    // LOWI appears only in a header whose first separator is a tab. The LOWI check below shows
    // that this file is chosen for LOWI, yet its block is not found in it.
    CutTree tree(aptFile(airport("LOWW") + "1\t5 0 0 LOWI tab header\n"));
    ftg::OpResult r = ftg::extract(tree.sim.root(), "EDDX", tree.plugin);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "no apt.dat defines EDDX");
    EXPECT_EQ(r.file, "");
    // Path parts, an empty code, a slash, an eleven-letter code and a trailing space are each
    // answered as an unknown airport, by both extract and suppress.
    for (const char* bad : {"../../x", "", "A/B", "ABCDEFGHIJK", "LOWW "}) {
        r = ftg::extract(tree.sim.root(), bad, tree.plugin);
        EXPECT_EQ(r.msg, std::string("no apt.dat defines ") + bad);
        EXPECT_FALSE(ftg::suppress(tree.sim.root(), bad, tree.plugin, ftg::scanScope()).ok);
    }
    r = ftg::extract(tree.sim.root(), "LOWI", tree.plugin);
    EXPECT_EQ(r.msg, "LOWI not found in " + tree.file);
    {
        // The disk fails while the airport's block is read (the second opening of the apt.dat: the
        // first is the pass that chooses the file and finds the block).
        FileOpsOverride restore;
        s_opens = 0;
        // A handle from an earlier run may be freed and handed out again with the same address, so
        // leaving it here could make the read hook fail on the wrong file.
        s_target = nullptr;  // a closed handle of an earlier run may come back as a new one
        ftg::g_fileOps.open = openCountingAptDat;
        ftg::g_fileOps.read = readFailingSecondAptDat;
        r = ftg::extract(tree.sim.root(), "LOWW", tree.plugin);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "cannot read " + tree.file + ": " + std::strerror(EIO));

    // With the hooks gone, LOWW, which has no light rows, is extracted, and a light file with an
    // empty string list is still written.
    r = ftg::extract(tree.sim.root(), "LOWW", tree.plugin);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.captured, 0);
    EXPECT_EQ(r.msg, "captured 0 NETWORK string(s) (of 0; kept default: 0 stand lead-in, 0 misc)");
    EXPECT_EQ(readFile(tree.plugin + "/ftg_lights_LOWW.json"),
              "{\"icao\":\"LOWW\",\"source\":\"" + tree.file + "\",\"strings\":[]}");
}

TEST(Suppress, CrlfTwoAirportsCutAndRestoredByteForByte)
{
    const auto rows = twoAirports();
    CutTree tree(joined(rows, false, "\r\n"));
    const ftg::OpResult r = tree.suppress();
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "suppressed (2 string(s) captured, length-preserving blank, backup: .stoplume-orig)");
    EXPECT_EQ(r.captured, 2);
    EXPECT_EQ(r.file, tree.file);
    EXPECT_EQ(r.lines.size(), 4u);  // named, 105, unnamed, hold
    // The original has CRLF line endings but the expected cut has LF, so the cut file is shorter
    // than the original. The backup below keeps the CRLF bytes as written.
    EXPECT_EQ(readFile(tree.file), joined(rows, true, "\n"));
    EXPECT_EQ(readFile(tree.orig), tree.original);

    std::int64_t size = 0, mtime = 0;
    ASSERT_TRUE(ftg::fileStat(tree.file, size, mtime));
    // The final mark holds the cut file's own size and mtime, as fileStat reports them after the
    // cut.
    EXPECT_EQ(readFile(tree.file + ".stoplume-cut"), std::to_string(size) + " " + std::to_string(mtime) + "\n");
    const nlohmann::json want = nlohmann::json::array({{{"file", tree.file}, {"icao", "EDDM"}, {"backup", tree.orig},
                                                        {"size", size}, {"mtime", mtime}, {"sig", ""}}});
    EXPECT_EQ(tree.manifest(), want);
    const auto lights = nlohmann::json::parse(readFile(tree.plugin + "/ftg_lights_EDDM.json"));
    ASSERT_EQ(lights["strings"].size(), 2u);
    EXPECT_EQ(lights["strings"][0]["name"], "A");
    EXPECT_EQ(lights["strings"][0]["pts"].size(), 25u);  // the start and 12 samples on each Bézier segment
    EXPECT_EQ(lights["strings"][1]["alt"], true);
    tree.expectNoStrays();

    // The file, backup, mark and record all matched, so restoring with the checks on succeeds.
    const ftg::OpResult back = ftg::restoreFile(tree.file, tree.plugin, false);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.msg, "restored original apt.dat");
    tree.expectOriginalBackAndClean();
}

TEST(Suppress, AgainStaleBackupAndMissingBackup)
{
    CutTree tree(joined(twoAirports(), false, "\n"));
    ASSERT_TRUE(tree.suppress().ok);
    const std::string cut = readFile(tree.file);
    const nlohmann::json record = tree.manifest();

    // A second suppress finds every taken code already blanked. It succeeds without changing the
    // cut, the backup or the record, but it still writes an empty light file.
    ftg::OpResult r = tree.suppress();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.msg, "captured 0 NETWORK string(s) (of 2; kept default: 0 stand lead-in, 2 misc) - no light rows found "
                     "(already suppressed?)");
    EXPECT_EQ(readFile(tree.file), cut);
    EXPECT_EQ(readFile(tree.orig), tree.original);
    EXPECT_EQ(tree.manifest(), record);
    EXPECT_NE(readFile(tree.plugin + "/ftg_lights_EDDM.json").find("\"strings\":[]"), std::string::npos);

    // A simulator update rewrote the cut file: the backup is stale.
    std::int64_t size = 0, mtime = 0;
    ftg::fileStat(tree.file, size, mtime);
    // A 5-second shift of the file's mtime is enough to break the match with the mark. Both
    // suppress and restore then refuse, until the restore forced with true puts the backup back.
    setMtime(tree.file, mtime + 5);
    r = tree.suppress();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, tree.file + " changed since Stoplume cut it (a sim or scenery update?) - the copy at " + tree.file +
                         ".stoplume-orig is from BEFORE that change. Delete it (or put it back by hand) before "
                         "suppressing again.");
    r = ftg::restoreFile(tree.file, tree.plugin, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "the scenery changed since Stoplume cut it (updated or verified?) - our copy is kept at " + tree.orig +
                         "; restore it by hand if that is what you want");
    EXPECT_EQ(readFile(tree.file), cut);
    r = ftg::restoreFile(tree.file, tree.plugin, true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(readFile(tree.file), tree.original);

    // The backup was deleted while the mark still matches.
    ASSERT_TRUE(tree.suppress().ok);
    // Removing the backup while the mark still matches makes a second cut impossible, because
    // nothing would hold the original. Restore then reports the missing backup.
    fs::remove(tree.orig);
    r = tree.suppress();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "Stoplume already cut " + tree.file + " and its backup is gone - restore the scenery first");
    r = ftg::restoreFile(tree.file, tree.plugin, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "no backup found (" + tree.orig + ")");
}

TEST(Restore, TheRecordsSizeMarksTheCutOnlyAsAPositiveNumber)
{
    // Without the mark beside the file, the record's size and time say whether the apt.dat is
    // still the cut one: a size of another type is no record at all.
    const std::string noRecord = "a backup with no record of the cut";
    const std::string changed = "the scenery changed since Stoplume cut it";
    struct Case {
        const char* what;
        std::function<nlohmann::json(std::int64_t size)> size;
        std::string refusal;  // empty: restored
    };
    const std::vector<Case> cases = {
        {"the cut file's size", [](std::int64_t s) { return nlohmann::json(s); }, ""},
        {"one byte more", [](std::int64_t s) { return nlohmann::json(s + 1); }, changed},
        {"the size as a string", [](std::int64_t s) { return nlohmann::json(std::to_string(s)); }, noRecord},
        {"true", [](std::int64_t) { return nlohmann::json(true); }, noRecord},
        {"null", [](std::int64_t) { return nlohmann::json(nullptr); }, noRecord},
        {"0", [](std::int64_t) { return nlohmann::json(0); }, noRecord},
        {"1", [](std::int64_t) { return nlohmann::json(1); }, changed},
    };
    for (const Case& c : cases) {
        CutTree tree(joined(twoAirports(), false, "\n"));
        ASSERT_TRUE(tree.suppress().ok) << c.what;
        ftg::clearCutMark(tree.file);
        nlohmann::json records = tree.manifest();
        ASSERT_EQ(records.size(), 1u);
        // The record's size comes from the cut file's real size, and the case's function shifts it
        // or replaces its type.
        records[0]["size"] = c.size(static_cast<std::int64_t>(fs::file_size(tree.file)));
        ASSERT_TRUE(ftg::saveManifest(tree.plugin, records));
        const ftg::OpResult r = tree.restore();
        if (c.refusal.empty()) {
            EXPECT_TRUE(r.ok) << c.what << ": " << r.msg;
            EXPECT_EQ(readFile(tree.file), tree.original) << c.what;
        } else {
            EXPECT_FALSE(r.ok) << c.what;
            EXPECT_EQ(r.msg.rfind(c.refusal, 0), 0u) << c.what << ": " << r.msg;
        }
    }
}

TEST(Restore, RefusalsPackGoneAndEmptyFile)
{
    CutTree tree(joined(twoAirports(), false, "\n"));
    // A path that does not end in apt.dat is refused even with the checks switched off.
    ftg::OpResult r = ftg::restoreFile(tree.sim.root() + "Custom Scenery/x/settings.json", tree.plugin, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "restore refused: not an apt.dat path");

    // A backup nobody recorded.
    writeFile(tree.orig, "someone else's copy");
    r = ftg::restoreFile(tree.file, tree.plugin, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "a backup with no record of the cut - the apt.dat beside it may not be ours; restore it by hand if it "
                     "is (" + tree.orig + ")");
    fs::remove(tree.orig);

    // An empty apt.dat skips the checks.
    ASSERT_TRUE(tree.suppress().ok);
    // An empty apt.dat, with its mark cleared, is restored without the record's size check.
    writeFile(tree.file, "");
    ftg::clearCutMark(tree.file);
    r = ftg::restoreFile(tree.file, tree.plugin, false);
    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(readFile(tree.file), tree.original);

    // The pack was removed: its record goes.
    ASSERT_TRUE(tree.suppress().ok);
    // The file's grandparent is the pack folder ("Earth nav data" sits inside it). Removing it
    // leaves a record with neither file nor backup, and restore drops that record.
    fs::remove_all(fs::path(tree.file).parent_path().parent_path());
    r = ftg::restoreFile(tree.file, tree.plugin, false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.msg, "the pack is gone (uninstalled?) - dropped its record");
    EXPECT_EQ(tree.manifest(), nlohmann::json::array());
}

namespace {
// A message without its cause: the " (failed step: reason)" after the file it names.
std::string withoutCause(const std::string& msg)
{
    // The cause runs from the first " (" to the ")" in front of " - ", or to a final ")". For
    // example, "rewrite failed for F (cannot write T: X) - nothing was cut" becomes "rewrite
    // failed for F - nothing was cut". When there is no cause, or the parentheses are empty, " [no
    // cause]" is appended so that the comparison fails.
    const std::size_t from = msg.find(" (");
    std::size_t to = msg.find(") - ", from);
    if (to == std::string::npos && !msg.empty() && msg.back() == ')')
        to = msg.size() - 1;
    if (from == std::string::npos || to == std::string::npos || to <= from + 2)
        return msg + " [no cause]";
    return msg.substr(0, from) + msg.substr(to + 1);
}

// Failures with a known system reason, aimed at the files of the copies.
std::FILE* openRefusingPart(const char* path, const char* mode)
{
    // No part file can be created: the open fails with EACCES before anything is touched.
    if (endsWith(path, ".stoplume-part")) {
        errno = EACCES;
        return nullptr;
    }
    return std::fopen(path, mode);
}
bool writeFillingDisk(std::FILE* f, const char* data, std::size_t n)
{
    // Only the handle that an open hook marked fails, with ENOSPC and nothing written. Every other
    // write goes to disk.
    if (f != s_target)
        return std::fwrite(data, 1, n, f) == n;
    errno = ENOSPC;
    return false;
}
bool renameOnReadOnlyDisk(const char*, const char*)
{
    // Every rename fails with EROFS, whichever files it names.
    errno = EROFS;
    return false;
}
// The suffix matches only the fixture pack's apt.dat, which is "Munich Pack" unless a test names
// another pack.
const char* kPackTail = "Munich Pack/Earth nav data/apt.dat";
std::FILE* openRefusingPack(const char* path, const char* mode)
{
    if (endsWith(path, kPackTail)) {
        errno = EACCES;
        return nullptr;
    }
    return std::fopen(path, mode);
}
bool statRefusingPack(const char* path, std::int64_t& size, std::int64_t& mtime)
{
    // Only the stat of the pack apt.dat is refused. Every other path gets the system's stat.
    if (endsWith(path, kPackTail)) {
        errno = EACCES;
        return false;
    }
    return ftg::systemFileOps().stat(path, size, mtime);
}
bool copyFillingDisk(std::FILE*, long long, long long, std::FILE*)
{
    // Every kernel copy fails with ENOSPC, so only the rewrite's bulk copy of the rows it does not
    // change is hit.
    errno = ENOSPC;
    return false;
}
}  // namespace

// Each case checks that the message names the file that failed and carries strerror of the errno
// set by the hook. In every case the file stays the original, no backup is left, and no stray file
// remains.
TEST(FileFailures, SayWhichFileAndTheSystemsReason)
{
    struct Case {
        const char* what;
        void (*inject)();
        std::string (*message)(const CutTree&);
    } cases[] = {
        {"read-only folder", [] { ftg::g_fileOps.open = openRefusingPart; },
         [](const CutTree& t) {
             return "backup copy failed for " + t.file + " (cannot create " + t.orig + ".stoplume-part: " +
                    std::strerror(EACCES) + ")";
         }},
        {"full disk",
         [] {
             // The tail is aimed at the backup's part file, so the disk fills while the backup is
             // copied rather than at the rewrite.
             s_targetTail = ".stoplume-orig.stoplume-part";
             ftg::g_fileOps.open = openMarkingTmp;
             ftg::g_fileOps.write = writeFillingDisk;
         },
         [](const CutTree& t) {
             return "backup copy failed for " + t.file + " (cannot write " + t.orig + ".stoplume-part: " +
                    std::strerror(ENOSPC) + ")";
         }},
        {"a pack apt.dat that cannot be opened", [] { ftg::g_fileOps.open = openRefusingPack; },
         [](const CutTree& t) { return "no apt.dat defines EDDM (cannot read " + t.file + ": " + std::strerror(EACCES) + ")"; }},
        {"a pack folder that cannot be searched", [] { ftg::g_fileOps.stat = statRefusingPack; },
         [](const CutTree& t) { return "no apt.dat defines EDDM (cannot read " + t.file + ": " + std::strerror(EACCES) + ")"; }},
        {"a read error in a pack apt.dat",
         [] {
             // Each open of the pack apt.dat replaces the marked handle, so the read that fails is
             // a read of that file.
             s_targetTail = kPackTail;
             ftg::g_fileOps.open = openMarkingTmp;
             ftg::g_fileOps.read = readFailingSecondAptDat;
         },
         [](const CutTree& t) { return "no apt.dat defines EDDM (cannot read " + t.file + ": " + std::strerror(EIO) + ")"; }},
        {"a full disk at the rewrite's write",
         [] {
             ftg::g_fileOps.open = openMarkingTmp;
             ftg::g_fileOps.write = writeFillingDisk;
         },
         [](const CutTree& t) {
             return "rewrite failed for " + t.file + " (cannot write " + t.file + ".stoplume-tmp: " + std::strerror(ENOSPC) +
                    ") - nothing was cut";
         }},
        {"a full disk at the rewrite's copy in the kernel", [] { ftg::g_fileOps.copyRange = copyFillingDisk; },
         [](const CutTree& t) {
             return "rewrite failed for " + t.file + " (cannot copy " + t.file + " into " + t.file + ".stoplume-tmp: " +
                    std::strerror(ENOSPC) + ") - nothing was cut";
         }},
    };
    for (const Case& c : cases) {
        CutTree tree(joined(twoAirports(), false, "\n"));
        // The target is cleared so that a handle left by an earlier case cannot match a handle of
        // this run.
        s_target = nullptr;
        ftg::OpResult r;
        {
            FileOpsOverride restore;
            c.inject();
            r = tree.suppress();
        }
        // The tail is reset after every case, because two cases change it and the static would
        // otherwise carry into the next case or the next test.
        s_targetTail = "apt.dat.stoplume-tmp";
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.msg, c.message(tree)) << c.what;
        EXPECT_EQ(readFile(tree.file), tree.original) << c.what;
        EXPECT_FALSE(fs::exists(tree.orig)) << c.what;
        tree.expectNoStrays();
    }

    CutTree tree(joined(twoAirports(), false, "\n"));
    ASSERT_TRUE(tree.suppress().ok);
    ftg::OpResult r;
    {
        FileOpsOverride restore;
        // After a cut, the restore's move of its part file over the apt.dat fails. The backup
        // stays, so a second restore with the normal operations succeeds.
        ftg::g_fileOps.rename = renameOnReadOnlyDisk;
        r = tree.restore();
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "restore copy failed for " + tree.file + " (cannot move " + tree.file + ".stoplume-part over " +
                         tree.file + ": " + std::strerror(EROFS) + ")");
    EXPECT_TRUE(tree.restore().ok) << "the backup is still there";
    EXPECT_EQ(readFile(tree.file), tree.original);

    // A missing source names itself.
    EXPECT_FALSE(ftg::copyFile(tree.file + ".none", tree.file));
    // copyFile reports its failure through lastFileFault, which names the source it could not read
    // and carries ENOENT.
    EXPECT_EQ(ftg::lastFileFault().text, "cannot read " + tree.file + ".none: " + std::strerror(ENOENT));
}

TEST(Suppress, ALinkedAptDatIsRefusedAndStaysALink)
{
    CutTree tree(joined(twoAirports(), false, "\n"));
    // The pack's apt.dat links to a file another install shares.
    const std::string shared = tree.sim.root() + "shared-apt.dat";
    fs::rename(tree.file, shared);
    fs::create_symlink(shared, tree.file);
    // The snapshot is taken again after the file moved and the link was made. The shared file is
    // then part of the baseline, and the link must still be a link afterwards.
    tree.snap.take(tree.sim.dir.path);  // the shared file is among what nothing may touch
    const ftg::OpResult r = tree.suppress();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, tree.file + " is a symbolic link (shared with another install?) - Stoplume cuts only a file of "
                                 "its own; nothing was cut");
    EXPECT_TRUE(fs::is_symlink(tree.file));
    EXPECT_EQ(readFile(shared), tree.original);
    EXPECT_FALSE(fs::exists(tree.orig));
    EXPECT_FALSE(fs::exists(tree.file + ".stoplume-cut"));
    EXPECT_EQ(tree.manifest(), nlohmann::json::array());
    tree.expectNoStrays();
}

// A failed cut keeps the original and leaves nothing of its own beside it.
TEST(Suppress, FailuresKeepTheOriginalCompleteAndLeaveNoBackup)
{
    // eol defaults to CRLF. Only the bulk-copy case uses LF rows. Each expected message is
    // compared with its cause removed by withoutCause.
    struct Fault {
        const char* what;
        void (*inject)();
        std::string (*message)(const CutTree&);
        const char* eol = "\r\n";
    } faults[] = {
        {"write of the rewrite", [] { ftg::g_fileOps.open = openMarkingTmp; ftg::g_fileOps.write = writeFailingTmp; },
         [](const CutTree& t) { return "rewrite failed for " + t.file + " - nothing was cut"; }},
        {"flush of the rewrite", [] { ftg::g_fileOps.sync = syncFailingTmp; },
         [](const CutTree& t) { return "rewrite failed for " + t.file + " - nothing was cut"; }},
        {"rename of the rewrite (a file held open)", [] { ftg::g_fileOps.rename = renameFailingTmp; },
         [](const CutTree& t) { return "rewrite failed for " + t.file + " - nothing was cut"; }},
        {"a move that loses the target (the backup is copied back)", [] { ftg::g_fileOps.rename = renameLosingTarget; },
         [](const CutTree& t) { return "rewrite failed for " + t.file + " - nothing was cut"; }},
        {"bulk copy of the other rows", [] { ftg::g_fileOps.copyRange = [](std::FILE*, long long, long long, std::FILE*) { return false; }; },
         [](const CutTree& t) { return "rewrite failed for " + t.file + " - nothing was cut"; }, "\n"},
        {"manifest save", [] { ftg::g_fileOps.rename = renameFailingManifest; },
         [](const CutTree&) { return std::string("could not record the cut in ftg_manifest.json - the original apt.dat was kept"); }},
        {"light-string file", [] { ftg::g_fileOps.rename = renameFailingLights; },
         [](const CutTree& t) { return "cannot write " + t.plugin + "/ftg_lights_EDDM.json"; }},
    };
    for (const Fault& f : faults) {
        CutTree tree(joined(twoAirports(), false, f.eol));
        // This clears a handle from an earlier fault, so writeFailingTmp fails only on this run's
        // temporary file.
        s_target = nullptr;
        ftg::OpResult r;
        {
            FileOpsOverride restore;
            f.inject();
            r = tree.suppress();
        }
        EXPECT_FALSE(r.ok) << f.what;
        // The manifest and light-file faults come after the rewrite, yet the file must still be
        // the original, so these cases also check that a landed cut is put back.
        EXPECT_EQ(withoutCause(r.msg), f.message(tree)) << f.what;
        EXPECT_EQ(readFile(tree.file), tree.original) << f.what;
        EXPECT_FALSE(fs::exists(tree.orig)) << f.what;
        EXPECT_FALSE(fs::exists(tree.file + ".stoplume-cut")) << f.what;
        EXPECT_EQ(tree.manifest(), nlohmann::json::array()) << f.what;
        tree.expectNoStrays();
    }
}

TEST(Suppress, CrashAfterTheCutIsUndoneByRestoreOrRecordedByTheNextSuppress)
{
    for (const bool viaRestore : {true, false}) {
        CutTree tree(joined(twoAirports(), false, "\n"));
        {
            FileOpsOverride restore;
            // The exception from the hook ends suppress as a failure, not as an exception that
            // reaches the test. It leaves the cut in place, the provisional mark and no record.
            ftg::g_fileOps.rename = renameThenCrash;
            EXPECT_FALSE(tree.suppress().ok);
        }
        ASSERT_NE(readFile(tree.file), tree.original);
        ASSERT_EQ(readFile(tree.file + ".stoplume-cut"), "-1 0\n");
        ASSERT_EQ(tree.manifest(), nlohmann::json::array());
        // Either way the provisional mark lets the cut be finished. Restore takes the backup as
        // the original, or the next suppress finds no code left, records the cut it finds, and
        // stateFor returns 1 with the file to restore.
        if (viaRestore) {
            const ftg::OpResult r = ftg::restoreFile(tree.file, tree.plugin, false);
            EXPECT_TRUE(r.ok) << r.msg;
            EXPECT_EQ(readFile(tree.file), tree.original);
        } else {
            // The next suppress finds nothing left to cut and records the cut it finds.
            EXPECT_TRUE(tree.suppress().ok);
            ASSERT_EQ(tree.manifest().size(), 1u);
            std::string file;
            EXPECT_EQ(ftg::stateFor("EDDM", tree.plugin, file), 1);
            EXPECT_TRUE(ftg::restoreFile(file, tree.plugin, false).ok);
            EXPECT_EQ(readFile(tree.file), tree.original);
        }
    }
}

namespace {

// Light-code fields per feature, counted by awk: 101 and 105 codes after the coordinates of
// 111/113 (from field 4) and 112/114 (from field 6) rows, features opened by 120 rows and closed
// by any other non-node, non-empty row. Prints "feature count" lines.
std::map<int, int> awkLitCodesPerFeature(const std::string& file)
{
    // In the awk program, the trailing carriage return is removed first. A 120 row advances f and
    // opens a feature, and empty rows are skipped. Any other row that is not 111 to 116 closes the
    // feature. Only fields exactly equal to 101 or 105 count, and they are counted under f - 1,
    // the same zero-based numbering as takenFeatures. The path is quoted in single quotes, so it
    // must not contain one.
    const std::string prog =
        "awk '{sub(/\\r$/,\"\")} $1==\"120\"{f++; open=1; next} NF==0{next} "
        "$1!~/^11[1-6]$/{open=0; next} open && ($1==\"111\"||$1==\"113\"){for(i=4;i<=NF;i++) if($i==\"101\"||$i==\"105\") c[f-1]++} "
        "open && ($1==\"112\"||$1==\"114\"){for(i=6;i<=NF;i++) if($i==\"101\"||$i==\"105\") c[f-1]++} "
        "END{for(k in c) print k, c[k]}' '" + file + "'";
    std::map<int, int> out;
    std::istringstream in(shell(prog));
    int k = 0, n = 0;
    // Each output line is a feature and a count. Features with no code are missing from the map
    // rather than given 0.
    while (in >> k >> n)
        out[k] = n;
    return out;
}

}  // namespace

TEST(Suppress, RealAirportsCutOnlyTheirLightCodes)
{
    // The test is skipped when the shared scenery data is not there, and each of the three
    // airports is cut in its own temporary tree.
    if (!fs::exists(realAirport("OIIE")))
        GTEST_SKIP() << "shared scenery data not found at " << sharedScenery();
    for (const char* icao : {"EDDP", "OIIE", "KRSW"}) {
        CutTree tree(readFile(realAirport(icao)), icao);
        std::vector<std::string> block;
        ASSERT_TRUE(ftg::readAirportBlock(tree.file, icao, block));
        // EDDP has no routing network to name its runs: it is cut along a reference network
        // (its own runs, as the web service would publish them), the others with the scan's scope.
        ftg::Polylines network;
        ftg::SuppressScope scope = ftg::scanScope();
        // EDDP's reference network is built from its own light strings, and through refNet it
        // stands in for the routing network that the block lacks.
        if (std::string(icao) == "EDDP") {
            for (const auto& run : ftg::lightStringsFromBlock(block))
                network.push_back(run.pts);
            scope.refNet = &network;
        }
        const ftg::BlockLights lights = ftg::classifyBlock(block, scope);
        const std::map<int, int> lit = awkLitCodesPerFeature(tree.file);
        // awk finds no code only in KRSW, which the branch below handles as an airport with
        // nothing to take.
        EXPECT_EQ(lit.empty(), std::string(icao) == "KRSW") << icao << ": green or 105 codes by awk";

        const ftg::OpResult scan = ftg::extract(tree.sim.root(), icao, tree.plugin);
        ASSERT_TRUE(scan.ok) << icao;
        const auto json = nlohmann::json::parse(readFile(tree.plugin + "/ftg_lights_" + icao + ".json"));
        EXPECT_EQ(static_cast<int>(json["strings"].size()), scan.captured) << icao;
        for (const auto& s : json["strings"])
            EXPECT_GE(s["pts"].size(), 2u);
        // Every feature the classification took must contain a code that awk counted, so no
        // feature without lights is taken.
        for (int feat : lights.takenFeatures)
            EXPECT_GT(lit.count(feat), 0u) << icao << " took feature " << feat << " that has no green or 105 code";

        const ftg::OpResult r = ftg::suppress(tree.sim.root(), icao, tree.plugin, scope);
        ASSERT_TRUE(r.ok) << icao << ": " << r.msg;
        EXPECT_EQ(r.lines, lights.lines) << icao;
        if (std::string(icao) == "KRSW") {
            // Edge lights only: nothing to take, nothing changed, nothing left behind.
            EXPECT_EQ(scan.captured, 0);
            EXPECT_TRUE(lights.takenFeatures.empty());
            EXPECT_NE(r.msg.find("(already suppressed?)"), std::string::npos);
            EXPECT_TRUE(readFile(tree.file) == tree.original);
            EXPECT_FALSE(fs::exists(tree.orig));
            EXPECT_EQ(tree.manifest(), nlohmann::json::array());
            continue;
        }
        EXPECT_FALSE(lights.takenFeatures.empty()) << icao;
        EXPECT_TRUE(readFile(tree.orig) == tree.original) << icao;
        const auto before = lines(tree.original), after = lines(readFile(tree.file));
        ASSERT_EQ(before.size(), after.size()) << icao;
        int blanked = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            ASSERT_EQ(before[i].size(), after[i].size()) << icao << " row " << i;
            if (before[i] == after[i])
                continue;
            // The tokens are matched in order. An original field that does not appear next in the
            // cut counts as blanked and must be 101 or 105, and every cut field must be matched by
            // the end.
            const auto a = ftg::tok(before[i]), b = ftg::tok(after[i]);
            // Field by field: the cut row is the original with some 101/105 fields gone.
            std::size_t k = 0;
            for (const auto& field : a) {
                if (k < b.size() && b[k] == field) {
                    ++k;
                } else {
                    EXPECT_TRUE(field == "101" || field == "105") << icao << " row " << i << ": " << field;
                    ++blanked;
                }
            }
            EXPECT_EQ(k, b.size()) << icao << " row " << i;
        }
        // The blanked fields must equal the sum of awk's counts over the taken features. Each code
        // in a taken feature is then blanked, and no field anywhere else is.
        int expected = 0;
        for (int feat : lights.takenFeatures)
            expected += lit.count(feat) ? lit.at(feat) : 0;
        EXPECT_EQ(blanked, expected) << icao << ": blanked fields against the awk count of the taken features";

        std::int64_t size = 0, mtime = 0;
        ftg::fileStat(tree.file, size, mtime);
        EXPECT_EQ(readFile(tree.file + ".stoplume-cut"), std::to_string(size) + " " + std::to_string(mtime) + "\n");
        const auto m = tree.manifest();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0]["icao"], icao);
        EXPECT_EQ(m[0]["size"], size);

        const std::string cut = readFile(tree.file);
        // A second cut of the same airport finds nothing left and must leave the cut bytes as they
        // are.
        const ftg::OpResult again = ftg::suppress(tree.sim.root(), icao, tree.plugin, scope);
        EXPECT_TRUE(again.ok);
        EXPECT_NE(again.msg.find(" - no light rows found (already suppressed?)"), std::string::npos) << again.msg;
        EXPECT_EQ(readFile(tree.file), cut);

        EXPECT_TRUE(ftg::restoreFile(tree.file, tree.plugin, false).ok);
        EXPECT_TRUE(readFile(tree.file) == tree.original) << icao;
        tree.expectNoStrays();
    }
}

TEST(Suppress, RefusesAPathTheManifestCannotKeep)
{
    // A pack folder named in Latin-1: the manifest would record another path, and the cut could
    // never be restored through its record.
    CutTree tree(joined(twoAirports(), false, "\n"), "EDDM", "Sc\xe9nery Pack");
    const ftg::OpResult r = tree.suppress();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "cannot record " + tree.file + " in ftg_manifest.json (not UTF-8) - nothing was cut");
    EXPECT_EQ(readFile(tree.file), tree.original);
    EXPECT_FALSE(fs::exists(tree.orig));
    EXPECT_FALSE(fs::exists(tree.file + ".stoplume-cut"));
    EXPECT_EQ(tree.manifest(), nlohmann::json::array());
    std::string file;
    EXPECT_EQ(ftg::stateFor("EDDM", tree.plugin, file), 0);

    CutTree utf8(joined(twoAirports(), false, "\n"), "EDDM", "Sc\xc3\xa9nery Pack");
    EXPECT_TRUE(utf8.suppress().ok);
    EXPECT_EQ(ftg::stateFor("EDDM", utf8.plugin, file), 1);
    EXPECT_EQ(file, utf8.file);
}

TEST(Manifest, AnUnreadableManifestFailsTheOperationAndIsKept)
{
    CutTree tree(joined(twoAirports(), false, "\n"));
    const std::string path = ftg::manifestPath(tree.plugin);
    // A manifest cut off in the middle of a record cannot be parsed. Suppress then refuses and
    // leaves the manifest exactly as it was.
    const std::string broken = "[{\"file\": \"/x/Earth nav data/apt.dat\", \"icao\": \"LOWW\", \"owner\": \"launcher\", \"si";
    writeFile(path, broken);
    ftg::OpResult r = tree.suppress();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "cannot read " + path + " - nothing was cut");
    EXPECT_EQ(readFile(path), broken);
    EXPECT_EQ(readFile(tree.file), tree.original);
    EXPECT_FALSE(fs::exists(tree.orig));

    // Cut, then the manifest becomes unreadable: restore keeps the cut, the backup and the file.
    writeFile(path, "");
    // An empty manifest file is read as no records.
    ASSERT_TRUE(tree.suppress().ok) << "an empty manifest holds no records";
    const std::string cut = readFile(tree.file);
    // An object in place of the record array is unreadable for restore. The cut, the backup and
    // the manifest all stay as they were.
    writeFile(path, "{\"records\": []}");
    r = tree.restore();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "cannot read " + path + " - nothing was restored");
    EXPECT_EQ(readFile(path), "{\"records\": []}");
    EXPECT_EQ(readFile(tree.file), cut);
    EXPECT_EQ(readFile(tree.orig), tree.original);
    fs::remove(tree.file);
    fs::remove(tree.orig);
    // Even with both files gone, the pack-gone path does not overwrite an unreadable manifest.
    EXPECT_FALSE(tree.restore().ok) << "the pack-gone clean-up does not save over it either";
    EXPECT_EQ(readFile(path), "{\"records\": []}");
}

TEST(Suppress, StopInsideTheFinalMarkLeavesARestorableCut)
{
    CutTree tree(joined(twoAirports(), false, "\n"));
    {
        FileOpsOverride restore;
        s_target = nullptr;
        ftg::g_fileOps.open = openMarkingCutMark;
        ftg::g_fileOps.write = writeCrashingFinalMark;
        EXPECT_FALSE(tree.suppress().ok);
    }
    // The throw leaves the mark file open. It is closed here as the system would close it at exit,
    // so its contents can be read and the folder checked.
    std::fclose(s_target);  // the stopped process's descriptors, which the system closes
    ASSERT_NE(readFile(tree.file), tree.original);
    EXPECT_EQ(tree.mark(), "-1 0\n") << "the provisional mark is whole";
    EXPECT_EQ(tree.manifest(), nlohmann::json::array());
    const ftg::OpResult r = tree.restore();
    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(readFile(tree.file), tree.original);
    tree.expectNoStrays();
}

TEST(Restore, StoppedAfterItsCopyIsFinishedByTheNextOperation)
{
    // CRLF: the restored original differs from the cut in size, so the mark no longer matches it.
    const auto rows = twoAirports();
    for (const bool viaRestore : {true, false}) {
        CutTree tree(joined(rows, false, "\r\n"));
        ASSERT_TRUE(tree.suppress().ok);
        {
            FileOpsOverride restore;
            ftg::g_fileOps.rename = renameThenCrashOnRestoreCopy;
            EXPECT_FALSE(tree.restore().ok);
        }
        // The interruption leaves the original back in place, while the backup, mark and record
        // remain. The next restore clears these, or the next suppress cuts again from the
        // original.
        ASSERT_EQ(readFile(tree.file), tree.original);
        ASSERT_TRUE(fs::exists(tree.orig));
        ASSERT_TRUE(fs::exists(tree.file + ".stoplume-cut"));
        ASSERT_EQ(tree.manifest().size(), 1u);
        if (viaRestore) {
            const ftg::OpResult r = tree.restore();
            EXPECT_TRUE(r.ok) << r.msg;
            EXPECT_EQ(r.msg, "restored original apt.dat");
            EXPECT_EQ(readFile(tree.file), tree.original);
            EXPECT_FALSE(fs::exists(tree.orig));
            EXPECT_FALSE(fs::exists(tree.file + ".stoplume-cut"));
            EXPECT_EQ(tree.manifest(), nlohmann::json::array());
        } else {
            const ftg::OpResult r = tree.suppress();
            EXPECT_TRUE(r.ok) << r.msg;
            EXPECT_EQ(readFile(tree.file), joined(rows, true, "\n"));
            EXPECT_EQ(readFile(tree.orig), tree.original);
            std::string file;
            EXPECT_EQ(ftg::stateFor("EDDM", tree.plugin, file), 1);
            EXPECT_EQ(tree.manifest().size(), 1u);
        }
        tree.expectNoStrays();
    }
}

TEST(Suppress, RecordsOfASharedFile)
{
    CutTree tree(joined(threeAirports(), false, "\n"));
    // Each call sets blanket105 and the record's sig in the scope. The first EDDM cut leaves its
    // 105 run, and the second takes it.
    auto cut = [&](const char* icao, bool blanket105, const char* sig) {
        ftg::SuppressScope scope = ftg::scanScope();
        scope.blanket105 = blanket105;
        scope.sig = sig;
        return ftg::suppress(tree.sim.root(), icao, tree.plugin, scope);
    };
    ASSERT_TRUE(cut("EDDF", true, "f").ok);
    // EDDM in two steps (its 105 run the second time): its record is replaced, EDDF's stays.
    ASSERT_EQ(cut("EDDM", false, "first").msg.substr(0, 12), "suppressed (");
    ASSERT_EQ(cut("EDDM", true, "second").msg.substr(0, 12), "suppressed (");
    nlohmann::json m = tree.manifest();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0]["icao"], "EDDF");
    EXPECT_EQ(m[1]["icao"], "EDDM");
    EXPECT_EQ(m[1]["sig"], "second");

    // An unlit airport of the cut file is not recorded as cut.
    const std::string mark = tree.mark();
    // LOWW has no lights. Its suppress succeeds without adding a record or touching the mark of
    // the cut file it shares with the other two airports.
    const ftg::OpResult r = cut("LOWW", true, "");
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.msg.find("(already suppressed?)"), std::string::npos) << r.msg;
    EXPECT_EQ(tree.manifest(), m);
    EXPECT_EQ(tree.mark(), mark);
    std::string file;
    EXPECT_EQ(ftg::stateFor("LOWW", tree.plugin, file), 0);
}

TEST(Restore, TheManifestStandsInForALostMarkAndPackGoneClearsTheMark)
{
    CutTree tree(joined(twoAirports(), false, "\n"));
    ASSERT_TRUE(tree.suppress().ok);
    // With the mark cleared, the record alone vouches for the cut file, and restore goes ahead.
    ftg::clearCutMark(tree.file);
    ftg::OpResult r = tree.restore();
    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(readFile(tree.file), tree.original);

    // apt.dat and backup gone, the mark left in the folder: the record and the mark go.
    ASSERT_TRUE(tree.suppress().ok);
    // With the file and backup removed and only the mark left, restore drops both the record and
    // the mark.
    fs::remove(tree.file);
    fs::remove(tree.orig);
    r = tree.restore();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.msg, "the pack is gone (uninstalled?) - dropped its record");
    EXPECT_FALSE(fs::exists(tree.file + ".stoplume-cut"));
    EXPECT_EQ(tree.manifest(), nlohmann::json::array());
}

TEST(Suppress, StaleTemporaryFilesAreRemoved)
{
    // What runs killed in their writes leave behind: the rewrite, both copies, the mark and the manifest.
    const auto leaveStrays = [](const CutTree& t) {
        // These are the five temporary names that runs stopped in the middle of writing leave
        // behind. Each is written as "partial", and suppress and restore must each remove them.
        for (const std::string& p : {t.file + ".stoplume-tmp", t.orig + ".stoplume-part", t.file + ".stoplume-part",
                                     t.file + ".stoplume-cut.stoplume-tmp", ftg::manifestPath(t.plugin) + ".stoplume-tmp"})
            writeFile(p, "partial");
    };
    CutTree tree(joined(twoAirports(), false, "\n"));
    leaveStrays(tree);
    EXPECT_TRUE(tree.suppress().ok);
    tree.expectNoStrays();
    leaveStrays(tree);
    EXPECT_TRUE(tree.restore().ok);
    tree.expectNoStrays();
    EXPECT_EQ(readFile(tree.file), tree.original);
}

namespace {

// The scenery as an update leaves it: another size, another time.
std::string updatedScenery(const std::string& text)
{
    std::string s = text;
    // A header is inserted after the line feed in front of the final "99", so the new airport
    // comes just before the end row and the file grows. The text must contain "\n99".
    s.insert(s.rfind("\n99") + 1, "1 100 0 0 ZZUP Updated Field\n");
    return s;
}

std::int64_t mtimeOf(const std::string& path)
{
    // Only the mtime is returned. The size, which fileStat also fills, is dropped.
    std::int64_t size = 0, mtime = 0;
    ftg::fileStat(path, size, mtime);
    return mtime;
}

// A full disk: the write with number s_fullAt (counted from 1) and every later one fail with
// ENOSPC; 0 never fails. Copies in the kernel count as writes.
int s_writes = 0;
// The counter runs on every write, passing or not. With s_fullAt 3, writes 1 and 2 pass and every
// write from 3 on fails. With 0, writes are only counted, which is how the full-disk test measures
// a whole cut.
int s_fullAt = 0;
bool diskFull()
{
    ++s_writes;
    if (s_fullAt <= 0 || s_writes < s_fullAt)
        return false;
    errno = ENOSPC;
    return true;
}
bool writeUntilFull(std::FILE* f, const char* d, std::size_t n)
{
    // A counted failure returns before fwrite, so nothing of that write lands.
    return !diskFull() && std::fwrite(d, 1, n, f) == n;
}
bool copyUntilFull(std::FILE* in, long long from, long long n, std::FILE* out)
{
    // Kernel copies go through the same counter and fall through to the system's copy.
    return !diskFull() && ftg::systemFileOps().copyRange(in, from, n, out);
}
// Constructing a FullDisk resets the counter, sets the threshold and installs both hooks, so each
// instance starts counting from its own first write.
struct FullDisk : FileOpsOverride {
    explicit FullDisk(int at)
    {
        s_writes = 0;
        s_fullAt = at;
        ftg::g_fileOps.write = writeUntilFull;
        ftg::g_fileOps.copyRange = copyUntilFull;
    }
};

}  // namespace

TEST(Suppress, StrayBackupsAreProvenBeforeTheyAreTakenAsTheOriginal)
{
    // Each state leaves a backup beside the apt.dat; a cut may take it for the original only when a
    // mark or record vouches for it or it holds the file's bytes.
    const auto unvouched = [](const CutTree& t) {
        return "no cut of " + t.file + " is recorded, yet the copy at " + t.orig +
               " differs from it (left from before a sim or scenery update?) - it is not taken as the original. "
               "Delete it (or put it back by hand) before suppressing again.";
    };
    const auto stale = [](const CutTree& t) {
        return t.file + " changed since Stoplume cut it (a sim or scenery update?) - the copy at " + t.orig +
               " is from BEFORE that change. Delete it (or put it back by hand) before suppressing again.";
    };
    const auto noRecord = [](const CutTree& t) {
        return "a backup with no record of the cut - the apt.dat beside it may not be ours; restore it by hand if it is (" +
               t.orig + ")";
    };
    const auto changed = [](const CutTree& t) {
        return "the scenery changed since Stoplume cut it (updated or verified?) - our copy is kept at " + t.orig +
               "; restore it by hand if that is what you want";
    };
    using Message = std::function<std::string(const CutTree&)>;
    struct Case {
        const char* state;
        std::function<void(CutTree&)> make;
        Message cutRefusal;      // empty: the cut goes ahead
        Message restoreRefusal;  // empty: the restore brings the original back
    } cases[] = {
        {"a finished restore's leftover: equal backup, no mark, no record",
         [](CutTree& t) { writeFile(t.orig, t.original); }, {}, {}},
        {"no mark, no record, the file updated since the backup",
         [](CutTree& t) {
             writeFile(t.orig, t.original);
             writeFile(t.file, updatedScenery(t.original));
         },
         unvouched, noRecord},
        {"a cut stopped before its rewrite: provisional mark, equal backup",
         [](CutTree& t) {
             writeFile(t.orig, t.original);
             ftg::writeMark(t.file, -1, 0);
         },
         {}, {}},
        {"a provisional mark an hour older than the updated file",
         [](CutTree& t) {
             writeFile(t.orig, t.original);
             writeFile(t.file, updatedScenery(t.original));
             ftg::writeMark(t.file, -1, 0);
             // The mark's mtime is set 3601 seconds before the updated file's, and both operations
             // take that mark as stale.
             setMtime(t.file + ".stoplume-cut", mtimeOf(t.file) - 3601);
         },
         stale, changed},
        {"a final mark of another size",
         [](CutTree& t) {
             writeFile(t.orig, t.original);
             writeFile(t.file, updatedScenery(t.original));
             ftg::writeMark(t.file, static_cast<std::int64_t>(t.original.size()), mtimeOf(t.file));
         },
         stale, changed},
        {"a final mark of another time, equal backup (a restore stopped before its clean-up)",
         [](CutTree& t) {
             writeFile(t.orig, t.original);
             // The mark's time is 7 seconds off, but the backup holds the file's own bytes, so
             // both operations accept it.
             ftg::writeMark(t.file, static_cast<std::int64_t>(t.original.size()), mtimeOf(t.file) + 7);
         },
         {}, {}},
        {"the mark lost, the record vouches for the cut file",
         [](CutTree& t) {
             ASSERT_TRUE(t.suppress().ok);
             ftg::clearCutMark(t.file);
         },
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        for (const bool cutFirst : {true, false}) {
            CutTree tree(joined(twoAirports(), false, "\n"));
            c.make(tree);
            // The file and backup are read before the operation so that a refusal can be checked
            // to have overwritten neither.
            const std::string file = readFile(tree.file), backup = readFile(tree.orig);
            if (cutFirst) {
                const ftg::OpResult r = tree.suppress();
                if (c.cutRefusal) {
                    EXPECT_FALSE(r.ok);
                    EXPECT_EQ(r.msg, c.cutRefusal(tree));
                    EXPECT_EQ(readFile(tree.file), file) << "nothing is overwritten";
                    EXPECT_EQ(readFile(tree.orig), backup);
                    continue;
                }
                ASSERT_TRUE(r.ok) << r.msg;
                EXPECT_EQ(readFile(tree.orig), tree.original);
            }
            const ftg::OpResult r = tree.restore();
            if (c.restoreRefusal) {
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.msg, c.restoreRefusal(tree));
                EXPECT_EQ(readFile(tree.file), file);
                EXPECT_EQ(readFile(tree.orig), backup);
                continue;
            }
            EXPECT_TRUE(r.ok) << r.msg;
            tree.expectOriginalBackAndClean();
        }
    }
}

TEST(Suppress, AFullDiskAtAnyWriteLeavesNothingOfTheCut)
{
    // A complete cut is first run with counting only, to learn how many writes it makes.
    int writes = 0;
    {
        CutTree tree(joined(twoAirports(), false, "\n"));
        FullDisk counting(0);
        ASSERT_TRUE(tree.suppress().ok);
        writes = s_writes;
    }
    // More than four writes are required, so the loop below puts the full disk at more than four
    // different points of the cut.
    ASSERT_GT(writes, 4);
    for (int at = 1; at <= writes; ++at) {
        SCOPED_TRACE("disk full from write " + std::to_string(at));
        CutTree tree(joined(twoAirports(), false, "\n"));
        ftg::OpResult r;
        {
            FullDisk full(at);
            r = tree.suppress();
        }
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.msg.find(std::strerror(ENOSPC)), std::string::npos) << r.msg;
        tree.expectNoStrays();
        // The cut either never landed, and then nothing of it may remain, or it landed and could
        // not be put back. In that case the backup must hold the original, and restore must bring
        // it back.
        if (readFile(tree.file) == tree.original) {
            EXPECT_FALSE(fs::exists(tree.orig)) << r.msg;
            EXPECT_FALSE(fs::exists(tree.file + ".stoplume-cut")) << r.msg;
            EXPECT_EQ(tree.manifest(), nlohmann::json::array());
        } else {
            // The cut landed and could not be put back: its backup stays for the restore.
            EXPECT_EQ(readFile(tree.orig), tree.original) << r.msg;
            const ftg::OpResult back = tree.restore();
            EXPECT_TRUE(back.ok) << back.msg;
            EXPECT_EQ(readFile(tree.file), tree.original);
        }
    }
}

TEST(Restore, AFileEqualToItsBackupIsOnlyCleanedUpEvenOnAFullDisk)
{
    // A cut stopped before its rewrite: the file is the original still, and no copy is needed.
    {
        CutTree tree(joined(twoAirports(), false, "\r\n"));
        writeFile(tree.orig, tree.original);
        // A provisional mark with a backup equal to the file is the state of a cut stopped before
        // its rewrite. The restore needs no write, so a disk full from write 1 does not stop it.
        ftg::writeMark(tree.file, -1, 0);
        ftg::OpResult r;
        {
            FullDisk full(1);
            r = tree.restore();
        }
        EXPECT_TRUE(r.ok) << r.msg;
        EXPECT_EQ(r.msg, "restored original apt.dat");
        EXPECT_EQ(readFile(tree.file), tree.original);
        EXPECT_FALSE(fs::exists(tree.orig));
        EXPECT_FALSE(fs::exists(tree.file + ".stoplume-cut"));
        tree.expectNoStrays();
    }

    // A full disk at the manifest save: the record stays, and so does the backup it names.
    CutTree tree(joined(twoAirports(), false, "\r\n"));
    ASSERT_TRUE(tree.suppress().ok);
    // The original is written over the cut, so the restore copies nothing. Its first write is the
    // manifest save, which the full disk refuses.
    writeFile(tree.file, tree.original);
    ftg::OpResult r;
    {
        FullDisk full(1);
        r = tree.restore();
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "the original apt.dat is back, but its record could not be dropped from ftg_manifest.json (cannot write " +
                         ftg::manifestPath(tree.plugin) + ".stoplume-tmp: " + std::strerror(ENOSPC) +
                         ") - the backup stays until the next restore");
    EXPECT_EQ(tree.manifest().size(), 1u);
    EXPECT_EQ(readFile(tree.orig), tree.original);
    EXPECT_TRUE(tree.restore().ok) << "with room again the next restore cleans up";
    EXPECT_FALSE(fs::exists(tree.orig));
    EXPECT_EQ(tree.manifest(), nlohmann::json::array());
}


// An operation that meets an exception answers a failure that names its reason, when it has one.
TEST(SceneryOps, AThrowBecomesAFailureWithItsReason)
{
    // Every open throws: a standard exception reports its what() after the prefix, and a thrown
    // int reports the prefix alone. The tree must still be untouched afterwards.
    CutTree tree(aptFile(airport("EDDM")));
    struct Case {
        const char* what;
        std::FILE* (*open)(const char*, const char*);
        const char* msg;
    };
    const Case cases[] = {
        {"a standard exception", [](const char*, const char*) -> std::FILE* { throw std::runtime_error("disk on fire"); },
         "scenery operation failed: disk on fire"},
        {"something else", [](const char*, const char*) -> std::FILE* { throw 42; }, "scenery operation failed"},
    };
    for (const Case& c : cases) {
        FileOpsOverride restore;
        ftg::g_fileOps.open = c.open;
        // extract, suppress and restore each turn the throw into a failed result instead of
        // letting it reach the test.
        const ftg::OpResult results[] = {ftg::extract(tree.sim.root(), "EDDM", tree.plugin), tree.suppress(),
                                         tree.restore()};
        for (const ftg::OpResult& r : results) {
            EXPECT_FALSE(r.ok) << c.what;
            EXPECT_EQ(r.msg, c.msg) << c.what;
        }
    }
    tree.expectOriginalBackAndClean();
}
