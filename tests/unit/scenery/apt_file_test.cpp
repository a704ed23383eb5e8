// The active apt.dat in pack order, tokens and blocks, layout rows and the routing fingerprint.
#include "scenery/apt_file.h"
#include "scenery_fixture.h"

#include <algorithm>

using namespace scenerytest;

namespace {

// Inputs and the expected winner for one pack-order case; each case builds its own SimRoot.
struct PackCase {
    const char* what;
    std::string ini;        // entries after the header ("" and missing = no ini when noIni)
    bool noIni;
    bool globalHas;         // the global airports' file defines the airport
    std::string expect;     // "global", a pack name, or "" for none
};

}  // namespace

TEST(ActiveAptDat, FollowsPackOrderWithGlobalInItsPlace)
{
    // Taken together, the cases show that the first listed pack with the airport wins, that
    // *GLOBAL_AIRPORTS* competes at its listed place, and that the global file is the last resort
    // when it is not listed; disabled packs and packs without an apt.dat are passed over.
    const std::vector<PackCase> cases = {
        {"ini missing, global defines it", "", true, true, "global"},
        {"ini missing, global lacks it", "", true, false, ""},
        {"global listed above a pack that defines it", "SCENERY_PACK *GLOBAL_AIRPORTS*\nSCENERY_PACK Custom Scenery/Pack A/\n", false, true, "global"},
        {"global listed below the pack", "SCENERY_PACK Custom Scenery/Pack A/\nSCENERY_PACK *GLOBAL_AIRPORTS*\n", false, true, "Pack A"},
        {"no global entry: global is the last resort", "SCENERY_PACK Custom Scenery/Other/\n", false, true, "global"},
        {"disabled pack is never chosen", "SCENERY_PACK_DISABLED Custom Scenery/Pack A/\n", false, false, ""},
        {"trailing slashes and blanks", "SCENERY_PACK Custom Scenery/Pack A// \t\nSCENERY_PACK Custom Scenery/Pack A/ /  \n", false, false, "Pack A"},
        {"backslashes with a trailing backslash", "SCENERY_PACK Custom Scenery\\Pack A\\\n", false, false, "Pack A"},
        {"CRLF pack list", "SCENERY_PACK Custom Scenery/Pack A/\r\n", false, false, "Pack A"},
        {"a pack without apt.dat is passed over", "SCENERY_PACK Custom Scenery/Empty/\nSCENERY_PACK Custom Scenery/Pack A/\n", false, false, "Pack A"},
    };
    for (const PackCase& c : cases) {
        // Pack A always defines EDDM and Other defines EDDF; the global file defines EDDM or KBOS
        // depending on globalHas.
        SimRoot sim;
        sim.pack("Pack A", aptFile(airport("EDDM")));
        sim.pack("Other", aptFile(airport("EDDF")));
        sim.global(aptFile(airport(c.globalHas ? "EDDM" : "KBOS")));
        if (!c.noIni)
            sim.ini(c.ini);
        // The result is the full apt.dat path, or empty when no file defines the airport.
        const std::string got = ftg::activeAptDatFor(sim.root(), "EDDM");
        std::string want;
        if (c.expect == "global")
            want = sim.globalFile();
        else if (!c.expect.empty())
            want = sim.packFile(c.expect);
        // The trailing backslash becomes a slash that the trim keeps, so the expected path has a
        // doubled slash before Earth nav data and still names the same file.
        if (c.what == std::string("backslashes with a trailing backslash"))
            want = sim.root() + "Custom Scenery/Pack A//Earth nav data/apt.dat";  // a doubled slash, same file
        EXPECT_EQ(got, want) << c.what;
        // Existence is checked only when a file is expected.
        if (!c.expect.empty()) {
            EXPECT_TRUE(ftg::fileExists(got)) << c.what;
        }
    }
}

TEST(ActiveAptDat, AbsoluteEntryIsUsedWithoutTheRoot)
{
    SimRoot sim;
    testsupport::TempDir elsewhere;
    writeFile(elsewhere.str() + "/Far Pack/Earth nav data/apt.dat", aptFile(airport("EDDM")));
    sim.ini("SCENERY_PACK " + elsewhere.str() + "/Far Pack/\n");
    // An absolute entry is used as it stands, without the sim root in front.
    EXPECT_EQ(ftg::activeAptDatFor(sim.root(), "EDDM"), elsewhere.str() + "/Far Pack/Earth nav data/apt.dat");
}

TEST(ActiveAptDat, PackEntryPathRules)
{
    // A drive letter or a leading slash marks an entry as absolute; backslashes become slashes,
    // and trailing slashes and spaces are trimmed before /Earth nav data/apt.dat is appended.
    const std::string root = "/sim/";
    EXPECT_EQ(ftg::packAptDat(root, ftg::trimPackEntry("Custom Scenery/A/ / ")), "/sim/Custom Scenery/A/Earth nav data/apt.dat");
    EXPECT_EQ(ftg::packAptDat(root, ftg::trimPackEntry("D:\\Scenery\\Pack\\")), "D:/Scenery/Pack//Earth nav data/apt.dat");
    EXPECT_EQ(ftg::packAptDat(root, ftg::trimPackEntry("C:/X/Pack")), "C:/X/Pack/Earth nav data/apt.dat");
    EXPECT_EQ(ftg::packAptDat(root, ftg::trimPackEntry("/abs/Pack/")), "/abs/Pack/Earth nav data/apt.dat");
    EXPECT_EQ(ftg::trimPackEntry("A\t"), "A\t");  // tabs and backslashes are not trimmed
}

TEST(AptContains, HeaderAnd1302RowsAnywhere)
{
    SimRoot sim;
    const std::string f = sim.root() + "a.dat";
    // Header codes 1, 16 and 17 open a block named by their fifth field, and a 1302 icao_code row
    // renames the block and counts for aptContains as well; matching is case-sensitive. A
    // four-field header opens a block with an empty id yet does not count, and a tab after the
    // code counts but opens no block.
    struct Case {
        std::string text, icao;
        bool contains;
        std::string blockId;  // blockIcao of the file's first block
    } cases[] = {
        {aptFile(airport("EDDM")), "EDDM", true, "EDDM"},
        {aptFile(airport("EDDM")), "eddm", false, "EDDM"},
        {aptFile("1 100 0 0 XXXX Name\n1302 icao_code EDDM\n"), "EDDM", true, "EDDM"},
        {aptFile("1 100 0 0 XXXX Name\n1302 icao_code EDDM\n"), "XXXX", true, "EDDM"},
        {aptFile("16 100 0 0 SEA1 Sea\n"), "SEA1", true, "SEA1"},
        {aptFile("17 100 0 0 H1 Heli\n"), "H1", true, "H1"},
        {aptFile("1 100 0 EDDM\n"), "EDDM", false, ""},
        {aptFile("1\t100\t0\t0\tEDDM Name\n"), "EDDM", true, "(none)"},  // a tab after the code starts no block
        {aptFile("1 100 0 0 EDDM Name\r\n1302 icao_code\r\n"), "EDDM", true, "EDDM"},
    };
    for (const Case& c : cases) {
        writeFile(f, c.text);
        EXPECT_EQ(ftg::aptContains(f, c.icao), c.contains) << c.text;
        // "(none)" remains when the block callback never runs; returning false stops after the
        // first block.
        std::string first = "(none)";
        ftg::LineReader in;
        ASSERT_TRUE(ftg::openLines(in, f));
        ftg::splitBlocks(
            in, [&](const std::string& id, std::vector<std::string>&) { first = id; return false; },
            [](std::string_view) { return true; });
        EXPECT_EQ(first, c.blockId) << c.text;
    }
    // A missing file contains nothing.
    EXPECT_FALSE(ftg::aptContains(sim.root() + "missing.dat", "EDDM"));
}

TEST(BlockSplitting, LooseRowsNinetyNineMidFileAndCrlf)
{
    SimRoot sim;
    const std::string f = sim.root() + "a.dat";
    writeFile(f,
              "I\r\n1200 Version\r\n\r\n1 1 0 0 AAAA A\r\n100 rw\r\n16 1 0 0 BBBB B\r\n110 x\r\n99\r\n"
              "1300 after the end\r\n17 1 0 0 CCCC C\r\n1302 icao_code DDDD\r\n120");
    std::vector<std::string> events;
    ftg::LineReader in;
    ASSERT_TRUE(ftg::openLines(in, f));
    EXPECT_TRUE(ftg::splitBlocks(
        in,
        [&](const std::string& id, std::vector<std::string>& rows) {
            std::string e = "block " + id + ":";
            for (auto& r : rows)
                e += "[" + r + "]";
            events.push_back(e);
            return true;
        },
        [&](std::string_view row) { events.push_back("loose [" + std::string(row) + "]"); return true; }));
    // Rows before the first header are loose, the blank one included; 99 closes block BBBB, so
    // rows stay loose until the next header; the 1302 row renames the last block from CCCC to
    // DDDD, and the final 120 row belongs to it without a line ending.
    const std::vector<std::string> want = {
        "loose [I]", "loose [1200 Version]", "loose []",
        "block AAAA:[1 1 0 0 AAAA A][100 rw]",
        "block BBBB:[16 1 0 0 BBBB B][110 x]",
        "loose [99]", "loose [1300 after the end]",
        "block DDDD:[17 1 0 0 CCCC C][1302 icao_code DDDD][120]",
    };
    EXPECT_EQ(events, want);
}

TEST(BlockSplitting, ReadErrorIsAFailureNotAnEnd)
{
    SimRoot sim;
    const std::string f = sim.root() + "a.dat";
    writeFile(f, aptFile(airport("EDDM")));
    // FileOpsOverride puts g_fileOps back when the scope ends; with every read returning -1,
    // readAirportBlock reports false rather than an empty success.
    FileOpsOverride restore;
    ftg::g_fileOps.read = [](std::FILE*, char*, std::size_t) -> long long { return -1; };
    std::vector<std::string> rows;
    EXPECT_FALSE(ftg::readAirportBlock(f, "EDDM", rows));
}

// A read that starts inside [s_failFrom, s_failTo) of the file fails; every other reads as usual.
long long s_failFrom = 0, s_failTo = 0;
long long readFailingInside(std::FILE* f, char* buf, std::size_t n)
{
    // ftell gives the offset where this read starts; a stream error from fread is reported as -1,
    // the same as a forced failure.
    const long long at = std::ftell(f);
    if (at >= s_failFrom && at < s_failTo)
        return -1;
    const std::size_t got = std::fread(buf, 1, n, f);
    return std::ferror(f) ? -1 : static_cast<long long>(got);
}

TEST(BlockSplitting, AReadErrorPartWayThroughABlockFailsItAndOneAfterItDoesNot)
{
    // The block is longer than what one read of the block's own stream takes, so that its rows
    // come in more than one read; the whole-file pass takes the file in one.
    std::string body;
    for (int i = 0; i < 4000; ++i)
        body += "1302 note row " + std::to_string(i) + " of the long block\n";
    SimRoot sim;
    const std::string f = sim.root() + "a.dat";
    const std::string text = aptFile(airport("EDDM", body) + airport("EDDF"));
    writeFile(f, text);
    // The offsets of the EDDM header and of the EDDF header that ends its block.
    const long long blockAt = static_cast<long long>(text.find("1 100 0 0 EDDM"));
    const long long blockEnd = static_cast<long long>(text.find("1 100 0 0 EDDF"));
    // More than 131072 bytes.
    ASSERT_GT(blockEnd - blockAt, 2 << 16);
    struct Case {
        const char* where;
        long long from, to;
        // The first case fails from one byte into the block; the second fails only from EDDF's
        // header to past the end of the file.
        bool whole;
    } cases[] = {
        {"part-way through the block", blockAt + 1, blockEnd, false},
        {"from the block's end on", blockEnd, static_cast<long long>(text.size()) + 1, true},
    };
    for (const Case& c : cases) {
        FileOpsOverride restore;
        s_failFrom = c.from;
        s_failTo = c.to;
        ftg::g_fileOps.read = readFailingInside;
        std::vector<std::string> rows;
        bool failed = false;
        // The block is returned whole exactly when the failure lies after it; failed is set only
        // when the block was cut.
        EXPECT_EQ(ftg::readAirportBlock(f, "EDDM", rows, &failed), c.whole) << c.where;
        EXPECT_EQ(failed, !c.whole) << c.where;
        if (c.whole) {
            // The header plus 4000 note rows.
            EXPECT_EQ(rows.size(), 4001u) << c.where;
        }
    }
}

TEST(RoutingFingerprint, GoldenValueAndInvariants)
{
    const std::vector<std::string> rows = {"1201  48.1 11.2 both 0 n0", "1202 0\t1 twoway taxiway_E A 1",
                                           "110 1 0.25 0 x", "1201 48.2 11.3 both 1"};
    EXPECT_EQ(ftg::routingFingerprint(rows), "a0aa7badaaa97236");  // computed by an independent script
    auto spaced = rows;
    // Extra spaces and tabs inside a row leave the fingerprint unchanged.
    spaced[0] = "1201 48.1 \t 11.2 both   0 n0";
    EXPECT_EQ(ftg::routingFingerprint(spaced), ftg::routingFingerprint(rows));
    auto other = rows;
    // A changed 110 row is ignored, since it is no routing row.
    other[2] = "110 2 0.5 90 y";
    EXPECT_EQ(ftg::routingFingerprint(other), ftg::routingFingerprint(rows));
    auto moved = rows;
    // A node moved by 0.1° of longitude changes the fingerprint.
    moved[3] = "1201 48.2 11.4 both 1";
    EXPECT_NE(ftg::routingFingerprint(moved), ftg::routingFingerprint(rows));
}

TEST(TaxiEdges, NamesTypesAndForwardReferences)
{
    const std::vector<std::string> rows = {
        "1201 48.0 11.0 both 0", "1201 48.1 11.1 both 1", "1202 0 1 twoway taxiway_E A 1", "1202 0 1 twoway runway 08L",
        "1202 0 2 twoway taxiway B", "1201 48.2 11.2 both 2", "1202 0 1 twoway taxiway", "1201 47.0 10.0 both 1",
        "1202 0 1 oneway taxiway C"};
    const auto edges = ftg::taxiEdgesFromBlock(rows);
    // Of the five 1202 rows only two become edges: the runway edge, the edge to node 2 listed
    // before node 2 is defined, and the unnamed edge are all left out.
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].name, "A 1");
    EXPECT_DOUBLE_EQ(edges[0].b.lat, 48.1);
    EXPECT_EQ(edges[1].name, "C");
    EXPECT_DOUBLE_EQ(edges[1].b.lat, 47.0);  // a redefined node: the later position
}

TEST(LayoutFor, PackNameGlobalAirportsAndNodesWithoutEdges)
{
    SimRoot sim;
    const std::string body = "100 rw\n1300 48 11 0 gate jets A1\n1201 48.0 11.0 both 0\n1201 48.1 11.1 both 1\n";
    sim.pack("Pack A", aptFile(airport("EDDM", "1302 icao_code EDDM\n" + body + "1202 0 1 twoway taxiway A\n")));
    sim.pack("Nodes Only", aptFile(airport("EDDN", body)));
    sim.global(aptFile(airport("KBOS", body + "1202 0 1 twoway taxiway A\n")));
    // Pack A is listed with backslashes, which gives the doubled slash seen in aptDat below.
    sim.ini("SCENERY_PACK Custom Scenery\\Pack A\\\nSCENERY_PACK Custom Scenery/Nodes Only/\nSCENERY_PACK *GLOBAL_AIRPORTS*\n");

    ftg::LayoutBlock b;
    EXPECT_TRUE(ftg::layoutFor(sim.root(), "EDDM", b));
    EXPECT_EQ(b.pack, "Pack A");
    EXPECT_EQ(b.aptDat, sim.root() + "Custom Scenery/Pack A//Earth nav data/apt.dat");
    // The header, the 1302 row, the 100 row, two 1201 rows and one 1202 row make 6.
    EXPECT_EQ(b.rows.size(), 6u);  // the ramp start is no layout row
    EXPECT_EQ(b.nodes, 2);
    EXPECT_EQ(b.edges, 1);
    EXPECT_EQ(b.fingerprint.size(), 16u);

    // Nodes without edges give false, yet the counts and a fingerprint are still filled in.
    EXPECT_FALSE(ftg::layoutFor(sim.root(), "EDDN", b));
    EXPECT_EQ(b.nodes, 2);
    EXPECT_EQ(b.edges, 0);
    EXPECT_FALSE(b.fingerprint.empty());

    // The global file is found, but it yields false and no rows.
    EXPECT_FALSE(ftg::layoutFor(sim.root(), "KBOS", b));
    EXPECT_EQ(b.aptDat, sim.globalFile());
    EXPECT_TRUE(b.rows.empty());

    // The pack name is the directory after Custom Scenery, and a doubled backslash is tolerated; a
    // path without that directory gives an empty name.
    EXPECT_EQ(ftg::packNameOf("C:\\X\\Custom Scenery\\Win Pack\\\\Earth nav data\\apt.dat"), "Win Pack");
    EXPECT_EQ(ftg::packNameOf("/x/apt.dat"), "");
}

TEST(LayoutFor, RealAirportsMatchIndependentCounts)
{
    if (!fs::exists(realAirport("OIIE")))
        GTEST_SKIP() << "shared scenery data not found at " << sharedScenery();
    struct Case {
        const char* icao;
        bool routed;
    } cases[] = {{"EDDP", false}, {"OIIE", true}, {"KRSW", true}};
    for (const Case& c : cases) {
        SimRoot sim;
        sim.pack(std::string(c.icao) + " Pack", readFile(realAirport(c.icao)));
        sim.ini("SCENERY_PACK Custom Scenery/" + std::string(c.icao) + " Pack/\n");
        ftg::LayoutBlock b;
        EXPECT_EQ(ftg::layoutFor(sim.root(), c.icao, b), c.routed) << c.icao;
        const std::string f = sim.packFile(std::string(c.icao) + " Pack");
        // awk counts the rows of the whole pack file whose first space-separated field is 1201 or
        // 1202, independently of the reader under test.
        const int nodes = std::atoi(shell("awk -F' ' '$1==\"1201\"' '" + f + "' | wc -l").c_str());
        const int edges = std::atoi(shell("awk -F' ' '$1==\"1202\"' '" + f + "' | wc -l").c_str());
        EXPECT_EQ(b.nodes, nodes) << c.icao;
        EXPECT_EQ(b.edges, edges) << c.icao;
        if (!c.routed)
            continue;
        EXPECT_GT(edges, 0);
        ftg::LayoutBlock again;
        ftg::layoutFor(sim.root(), c.icao, again);
        EXPECT_EQ(again.fingerprint, b.fingerprint);
        // Change one digit of the first routing node: the fingerprint follows.
        shell("sed -i '0,/^1201 /{s/^1201 \\(.*\\)[0-9] /1201 \\1x /}' '" + f + "'");
        ftg::LayoutBlock changed;
        ftg::layoutFor(sim.root(), c.icao, changed);
        EXPECT_EQ(changed.nodes, nodes);
        EXPECT_NE(changed.fingerprint, b.fingerprint) << c.icao;
    }
}

namespace {

// The block rule applied row by row: the reference the fast airport search must agree with.
std::vector<std::string> firstBlockBySplitting(const std::string& file, const std::string& icao)
{
    std::vector<std::string> found;
    ftg::LineReader in;
    if (!ftg::openLines(in, file))
        return found;
    ftg::splitBlocks(
        in,
        [&](const std::string& id, std::vector<std::string>& rows) {
            // Blocks with other ids are passed over; the first match is kept and ends the split.
            if (id != icao)
                return true;
            found = rows;
            return false;
        },
        [](std::string_view) { return true; });
    return found;
}

}  // namespace

TEST(ReadAirportBlock, AgreesWithTheBlockRuleOnAwkwardFiles)
{
    std::string filler;
    for (int i = 0; i < 4000; ++i)
        filler += "111 48.00000000 11.00000000 1 101\n";  // pushes a late 1302 row past one read-back chunk
    // Awkward cases: an EDDM header renamed by a 1302 row, 1302 rows past a long filler, a
    // tab-separated header, a 1302 row after 99, and a 1302 city row. Each id's result is compared
    // with the block rule, whatever that rule yields.
    const std::string text =
        "I\n1200 Version\n1302 icao_code EDDM\n"
        "1 100 0 0 EDDM Overridden\n1302 icao_code OTHR\n100 rw EDDM\n"
        "1 100 0 0 XXXX Late\n" + filler + "1302 icao_code ZZZZ\n1302 icao_code EDDM\n"
        "1 100 0 0 YYYY Named\n" + filler + "1\t5 0 0 EDDM tab row\n1302 icao_code EDDF\n99\n"
        "1302 icao_code EDDM\n120 loose\n"
        "16 100 0 0 EDDM Sea base\n110 x\n1302 city EDDM\n"
        "1 100 0 0 KBOS Last\n";
    SimRoot sim;
    const std::string f = sim.root() + "a.dat";
    for (const bool crlf : {false, true}) {
        std::string t = text;
        // The same text with every LF turned into CRLF.
        if (crlf) {
            t.clear();
            for (char c : text)
                t += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        writeFile(f, t);
        // Also an absent id, the prefix EDD and the short id 0.
        for (const char* icao : {"EDDM", "OTHR", "XXXX", "ZZZZ", "YYYY", "EDDF", "KBOS", "NONE", "EDD", "0"}) {
            std::vector<std::string> rows;
            const bool ok = ftg::readAirportBlock(f, icao, rows);
            const auto want = firstBlockBySplitting(f, icao);
            // Found exactly when the reference found a non-empty block, with identical rows.
            EXPECT_EQ(ok, !want.empty()) << icao << (crlf ? " CRLF" : "");
            EXPECT_EQ(rows, want) << icao << (crlf ? " CRLF" : "");
        }
    }
    std::vector<std::string> rows;
    // In the CRLF file, EDDM resolves to the sea-base block, since none of the earlier EDDM
    // headers or rows leaves a block whose id is EDDM.
    ASSERT_TRUE(ftg::readAirportBlock(f, "EDDM", rows));
    EXPECT_EQ(rows.front(), "16 100 0 0 EDDM Sea base");
}

namespace {

// The rows of a text split at line feeds, one trailing CR removed: what every reader must hand out.
std::vector<std::string> rowsOf(const std::string& text)
{
    // getline splits at LF; one trailing CR is dropped, and a last row without LF is still
    // returned.
    std::vector<std::string> rows;
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        if (!row.empty() && row.back() == '\r')
            row.pop_back();
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> allRows(ftg::LineReader& in)
{
    // Every block row and loose row in file order, which should reproduce the whole file's rows.
    std::vector<std::string> rows;
    ftg::splitBlocks(
        in,
        [&](const std::string&, std::vector<std::string>& block) {
            rows.insert(rows.end(), block.begin(), block.end());
            return true;
        },
        [&](std::string_view row) { rows.emplace_back(row); return true; });
    return rows;
}

}  // namespace

TEST(ReadAirportBlock, RowsAcrossTheEndOfTheReadBufferComeOutWhole)
{
    // Files larger than the largest read buffer (1 MiB), whose first read ends inside the ICAO of
    // the EDDM header row, or between a CR and its LF; then a row longer than the buffer, and a
    // last row without a line feed.
    const std::size_t mib = 1u << 20;
    SimRoot sim;
    const std::string f = sim.root() + "a.dat";
    const std::string header = "1 100 0 0 EDDM Across the end of the buffer";
    for (const bool crlf : {false, true}) {
        const std::string nl = crlf ? "\r\n" : "\n";
        std::string text = "I" + nl + "1200 Version" + nl;
        // Filler until the text is within 100 bytes of 1 MiB.
        while (text.size() < mib - 100)
            text += "1300 filler" + nl;
        // With LF the header starts at mib minus 12, so byte mib falls at offset 12 of the header,
        // inside EDDM (offsets 10 to 13); with CRLF it starts at mib plus 1, so the CR and LF
        // before it sit at mib minus 1 and mib, on either side of the buffer's end.
        const std::size_t headerAt = crlf ? mib + 1 : mib - 12;
        // Padding with q so that the newline ends exactly at headerAt.
        text += std::string(headerAt - text.size() - nl.size(), 'q') + nl;
        text += header + nl + "1302 city Across" + nl + "100 " + std::string(mib + 100, 'x') + nl +
                "16 100 0 0 SEA1 Sea" + nl + "110 x" + nl + "1 100 0 0 KBOS Last";
        ASSERT_EQ(text.compare(headerAt, header.size(), header), 0);
        writeFile(f, text);
        const std::vector<std::string> rows = rowsOf(text);
        const auto at = std::find(rows.begin(), rows.end(), header);
        ASSERT_NE(at, rows.end());
        ftg::LineReader in;
        ASSERT_TRUE(ftg::openLines(in, f));
        EXPECT_TRUE(allRows(in) == rows) << (crlf ? "CRLF" : "LF");
        const std::vector<std::vector<std::string>> want = {
            {at, at + 3}, {at + 3, at + 5}, {"1 100 0 0 KBOS Last"}};
        const char* icaos[] = {"EDDM", "SEA1", "KBOS"};
        for (std::size_t i = 0; i < want.size(); ++i) {
            std::vector<std::string> block;
            EXPECT_TRUE(ftg::readAirportBlock(f, icaos[i], block)) << icaos[i];
            EXPECT_TRUE(block == want[i]) << icaos[i] << (crlf ? " CRLF" : " LF");
            EXPECT_TRUE(ftg::aptContains(f, icaos[i])) << icaos[i];
        }
    }
}
