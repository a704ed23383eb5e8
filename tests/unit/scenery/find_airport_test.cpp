// The one pass that finds an airport (whether a file defines it, its first block there, and the
// active apt.dat in pack order) against an independent reading of the rules, on a table of awkward
// files and on random mutations of them (fixed seed).
#include "apt_oracle.h"
#include "scenery/apt_file.h"
#include "scenery_fixture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

using namespace scenerytest;

namespace {

const char* const kIcaos[] = {"EDDM", "XXXX", "LOWI", "eddm", "EDD"};

// Files whose answers the two rules can disagree on, or that a reader can get wrong.
const std::vector<std::string>& edgeFiles()
{
    static const std::vector<std::string> files = {
        aptFile(airport("EDDM")),
        // Named by its 1302 row only; its header names another airport.
        aptFile("1 100 0 0 XXXX Name\n1302 icao_code EDDM\n100 rw\n"),
        // The header names EDDM, the 1302 row XXXX: the file defines EDDM but carries no block of
        // it; a later block does, or none.
        aptFile("1 100 0 0 EDDM Name\n1302 icao_code XXXX\n") + aptFile(airport("LOWI")),
        aptFile("1 100 0 0 EDDM Name\n1302 icao_code XXXX\n" + airport("EDDM", "100 second\n")),
        // A tab after the code starts no block, but the row still defines the airport.
        aptFile("1\t100\t0\t0\tEDDM Name\n" + airport("XXXX")),
        // A 1302 row whose code runs on names the block, but defines nothing.
        aptFile("1 100 0 0 XXXX Name\n13020 icao_code EDDM\n"),
        // Rows that name the airport outside any block.
        "I\n1302 icao_code EDDM\n1200 Version\n" + aptFile(airport("XXXX")),
        aptFile(airport("XXXX")) + "1302 icao_code EDDM\n99\n",
        // The first 1302 icao_code row with a value decides.
        aptFile("1 100 0 0 EDDM Name\n1302 icao_code\n1302 icao_code XXXX\n1302 icao_code EDDM\n"),
        aptFile("1 100 0 0 EDDM Name\n1302 icao_code EDDM\n1302 icao_code XXXX\n"),
        // Two blocks of the airport: the first is the answer.
        aptFile(airport("EDDM", "100 first\n") + airport("EDDM", "100 second\n")),
        aptFile("16 100 0 0 SEA1 Sea\n1302 icao_code EDDM\n100 first\n" + airport("EDDM", "100 second\n")),
        // CRLF, no final line feed, blanks and tabs around the fields.
        "I\r\n1200 Version\r\n1 100 0 0 EDDM Name\r\n1302 icao_code EDDM\r\n100 rw\r\n99\r\n",
        "I\n1 100 0 0 XXXX Name\n1302 icao_code EDDM",
        "1 100 0 0 EDDM",
        aptFile("1   100 0 0   EDDM\tName\n1302\ticao_code\tXXXX\n"),
        aptFile("17 100 0 0 EDDM Heli\n" + std::string("1 100 0 EDDM four tokens\n")),
        aptFile("1 100 0 0 eddm lower\n1 100 0 0 EDDMX longer\n1 100 0 0 EDD shorter\n"),
        "",
        "99\n",
        "\n\n\r\n",
    };
    return files;
}

// Rows the mutations insert: every kind of row that names an airport or ends a block.
const char* const kVocabulary[] = {
    "1 100 0 0 EDDM Munich",      "1 100 0 0 XXXX Other",     "16 5 0 0 EDDM Sea",
    "17 5 0 0 LOWI Heli",         "1\t100 0 0 EDDM tab",      "1 100 0 EDDM",
    "1302 icao_code EDDM",        "1302 icao_code XXXX",      "1302 icao_code",
    "1302\ticao_code\tEDDM",      "13020 icao_code EDDM",     "1302 icao_code eddm",
    "1302 city EDDM",             "99",                       "99 trailing",
    "100 rw EDDM",                " 1 100 0 0 EDDM leading",  "1 100 0 0 EDDMX longer",
    "",                           "1300 ramp EDDM",           "1302 icao_code LOWI",
};

struct Mutator {
    std::mt19937 rng{20240607u};  // fixed: the same files on every run
    std::size_t below(std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0; }

    std::string mutate(const std::string& text)
    {
        std::vector<std::string> rows = aptoracle::rows(text);
        bool finalLf = !text.empty() && text.back() == '\n';
        std::vector<bool> crlf(rows.size(), text.find('\r') != std::string::npos);
        const std::size_t steps = 1 + below(4);
        for (std::size_t s = 0; s < steps; ++s) {
            const std::size_t at = below(rows.size() + 1);
            switch (below(7)) {
            case 0:
            case 1:
                rows.insert(rows.begin() + at, kVocabulary[below(std::size(kVocabulary))]);
                crlf.insert(crlf.begin() + at, false);
                break;
            case 2:
                if (at < rows.size()) {
                    rows.erase(rows.begin() + at);
                    crlf.erase(crlf.begin() + at);
                }
                break;
            case 3:
                if (at < rows.size()) {
                    const std::size_t to = below(rows.size() + 1);
                    rows.insert(rows.begin() + to, rows[at]);
                    crlf.insert(crlf.begin() + to, crlf[at]);
                }
                break;
            case 4:
                if (at < crlf.size())
                    crlf[at] = !crlf[at];
                break;
            case 5:
                finalLf = !finalLf;
                break;
            default:
                if (at < rows.size()) {
                    // A blank between fields becomes a tab, or the other way round.
                    std::string& r = rows[at];
                    const std::size_t k = r.find_first_of(below(2) ? " " : "\t");
                    if (k != std::string::npos)
                        r[k] = r[k] == ' ' ? '\t' : ' ';
                }
            }
        }
        std::string out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out += rows[i];
            if (i + 1 < rows.size() || finalLf)
                out += crlf[i] ? "\r\n" : "\n";
        }
        return out;
    }

    // Now and then, filler rows that name no airport: before everything, so that the airport's
    // rows lie past the first read buffer, or inside a block, so that the block outgrows the
    // block reader's buffer.
    std::string pad(std::string text)
    {
        const std::size_t roll = below(16);
        if (roll > 1)
            return text;
        std::string filler;
        const std::size_t target = roll == 0 ? (1u << 20) + below(5000) : 70000 + below(5000);
        while (filler.size() < target)
            filler += "20  51.41227492  012.24478009 234.0 0 2 {@Y}A2\n";
        if (roll == 0)
            return "I\n1200 Version\n" + filler + text;
        const std::size_t header = text.find("\n1 ");
        const std::size_t after = header == std::string::npos ? header : text.find('\n', header + 1);
        return after == std::string::npos ? text : text.insert(after + 1, filler);
    }
};

std::string shown(const std::string& text)
{
    return text.size() > 600 ? text.substr(0, 300) + "\n[...]\n" + text.substr(text.size() - 300) : text;
}

// One file against the rules, for every identifier.
void expectRules(const std::string& file, const std::string& text)
{
    for (const char* icao : kIcaos) {
        const bool defines = aptoracle::defines(text, icao);
        std::vector<std::string> block;
        const bool hasBlock = aptoracle::firstBlock(text, icao, block);
        const ftg::AirportInFile got = ftg::findAirportIn(file, icao);
        EXPECT_FALSE(got.failed);
        EXPECT_EQ(got.defines, defines) << icao << " in\n" << shown(text);
        EXPECT_EQ(got.hasBlock, hasBlock) << icao << " in\n" << shown(text);
        EXPECT_TRUE(got.rows == block) << icao << " in\n" << shown(text);
        EXPECT_EQ(ftg::aptContains(file, icao), defines) << icao << " in\n" << shown(text);
        std::vector<std::string> rows;
        EXPECT_EQ(ftg::readAirportBlock(file, icao, rows), hasBlock) << icao << " in\n" << shown(text);
        EXPECT_TRUE(rows == block) << icao << " in\n" << shown(text);
    }
}

}  // namespace

TEST(FindAirport, OnePassAgreesWithTheRulesOnEdgeCasesAndMutations)
{
    SimRoot sim;
    const std::string f = sim.root() + "a.dat";
    for (const std::string& text : edgeFiles()) {
        writeFile(f, text);
        expectRules(f, text);
    }
    Mutator m;
    for (int i = 0; i < 400 && !testing::Test::HasFailure(); ++i) {
        const std::string text = m.pad(m.mutate(edgeFiles()[m.below(edgeFiles().size())]));
        writeFile(f, text);
        expectRules(f, text);
    }
    const ftg::AirportInFile missing = ftg::findAirportIn(sim.root() + "missing.dat", "EDDM");
    EXPECT_TRUE(missing.failed);
    EXPECT_FALSE(missing.defines || missing.hasBlock);
}

TEST(FindAirport, ActiveFileAndItsBlockAgreeWithThePackOrder)
{
    // Three mutated files in pack order (a custom pack, the global airports in their place, a
    // second pack), and a switched-off pack that is never chosen.
    SimRoot sim;
    sim.ini("SCENERY_PACK Custom Scenery/A/\nSCENERY_PACK *GLOBAL_AIRPORTS*\nSCENERY_PACK_DISABLED Custom Scenery/Off/\n"
            "SCENERY_PACK Custom Scenery/B\n");
    sim.pack("Off", aptFile(airport("EDDM") + airport("XXXX") + airport("LOWI")));
    Mutator m;
    for (int i = 0; i < 150 && !testing::Test::HasFailure(); ++i) {
        const auto pick = [&] { return m.mutate(edgeFiles()[m.below(edgeFiles().size())]); };
        const std::string a = pick(), global = pick(), b = pick();
        sim.pack("A", a);
        sim.global(global);
        sim.pack("B", b);
        for (const char* icao : kIcaos) {
            const std::string want = aptoracle::active(sim.root(), icao);
            const ftg::ActiveAirport got = ftg::findActiveAirport(sim.root(), icao);
            ASSERT_EQ(got.file, want) << icao << "\nA:\n" << a << "\nglobal:\n" << global << "\nB:\n" << b;
            EXPECT_EQ(ftg::activeAptDatFor(sim.root(), icao), want) << icao;
            if (want.empty())
                continue;
            std::string text;
            ASSERT_TRUE(aptoracle::readWhole(want, text));
            std::vector<std::string> block;
            EXPECT_EQ(got.found.hasBlock, aptoracle::firstBlock(text, icao, block)) << icao << " in\n" << text;
            EXPECT_TRUE(got.found.rows == block) << icao << " in\n" << text;
            EXPECT_TRUE(got.found.defines);
        }
    }
}
