// apt.dat as another program wrote it, through every reader of the scenery code: the block rule
// and the fast block search, the one pass that tells whether the file defines an airport and finds
// its block (against the rules read apart from the plug-in's code), the layout rows and their
// fingerprint, light-run extraction, classification, the strip, and the rewrite of one airport
// against the rewrite of every block.
#include "apt_oracle.h"
#include "fuzz_support.h"
#include "scenery/apt_file.h"
#include "scenery/light_runs.h"
#include "scenery/surgery.h"

#include <cctype>
#include <set>

using namespace ftg;

namespace {
fuzzsupport::TempDir g_dir;

struct Block {
    std::string icao;
    std::vector<std::string> rows;
};

std::vector<Block> plainBlocks(const std::string& file)
{
    std::vector<Block> out;
    LineReader in;
    if (!openLines(in, file))
        return out;
    splitBlocks(
        in,
        [&](const std::string& icao, std::vector<std::string>& rows) {
            out.push_back({icao, rows});
            return true;
        },
        [](std::string_view) { return true; });
    return out;
}

std::string joined(const std::vector<std::string>& rows)
{
    std::string s;
    for (const std::string& r : rows)
        s += r + "\n";
    return s;
}

// The rows of a file as every reader sees them: split at line feeds, one trailing CR removed.
std::vector<std::string> rowsOf(const std::string& text)
{
    std::vector<std::string> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string row = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!row.empty() && row.back() == '\r')
            row.pop_back();
        rows.push_back(row);
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return rows;
}

bool isLowerHex16(const std::string& s)
{
    if (s.size() != 16)
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'a' && c <= 'f'))
            return false;
    return true;
}

// A routing row with every run of blanks and tabs written as one blank.
std::string squeezed(const std::string& row)
{
    std::string s;
    bool inRun = false;
    for (char c : row) {
        const bool blank = c == ' ' || c == '\t';
        if (!blank)
            s += c;
        else if (!inRun)
            s += ' ';
        inRun = blank;
    }
    return s;
}

void checkLayout(const std::vector<std::string>& rows)
{
    std::vector<std::string> layout, spaced;
    for (const std::string& r : rows)
        if (layoutRow(firstField(r))) {
            layout.push_back(r);
            const std::string_view f = firstField(r);
            spaced.push_back(f == "1201" || f == "1202" ? squeezed(r) : r);
        }
    const std::string fp = routingFingerprint(layout);
    FUZZ_CHECK(isLowerHex16(fp), fp);
    FUZZ_CHECK(routingFingerprint(spaced) == fp, "the fingerprint depends on the amount of white space");
    taxiEdgesFromBlock(rows);
}

// Every code the strip took out was a digit turned into a blank; every row keeps its length.
void checkStrip(const std::vector<std::string>& before, const std::vector<std::string>& after, bool answered)
{
    FUZZ_CHECK(before.size() == after.size(), "the strip added or removed rows");
    bool changed = false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        FUZZ_CHECK(before[i].size() == after[i].size(), "row " + std::to_string(i) + " changed its length");
        for (std::size_t k = 0; k < before[i].size(); ++k)
            if (before[i][k] != after[i][k]) {
                FUZZ_CHECK(after[i][k] == ' ' && std::isdigit(static_cast<unsigned char>(before[i][k])),
                           "row " + std::to_string(i) + " lost more than a light code");
                changed = true;
            }
    }
    FUZZ_CHECK(changed == answered, "the strip's answer differs from what it did");
}

void checkBlock(const Block& b)
{
    checkLayout(b.rows);
    const std::vector<LightString> runs = lightStringsFromBlock(b.rows);
    for (const LightString& r : runs)
        FUZZ_CHECK(r.pts.size() >= 2 && r.features.size() == 1 && r.features[0] == r.feature, "a malformed run");

    // With the scan's scope, and with a reference made of the runs themselves and bars of the
    // hold runs, so that every verdict is reached.
    Polylines ref, bars;
    for (const LightString& r : runs) {
        std::vector<Pt> line(r.pts.begin(), r.pts.end());
        (r.hold ? bars : ref).push_back(std::move(line));
    }
    SuppressScope withRef;
    withRef.refNet = &ref;
    withRef.bars = &bars;
    withRef.refTol = 25.0;
    for (const SuppressScope& scope : {scanScope(), withRef}) {
        const BlockLights lights = classifyBlock(b.rows, scope);
        const std::size_t merged = mergeRuns(runs).size();
        FUZZ_CHECK(std::size_t(lights.total) == merged, "total is not the count of merged runs");
        FUZZ_CHECK(std::size_t(lights.standLeadIns) + lights.lines.size() <= merged, "more verdicts than runs");
        std::vector<std::string> stripped = b.rows;
        const bool did = stripBlockLights(stripped, lights.takenFeatures, lights.holdFeatures);
        checkStrip(b.rows, stripped, did);
        for (const LightString& r : lightStringsFromBlock(stripped)) {
            const std::set<int>& cut = r.hold ? lights.holdFeatures : lights.takenFeatures;
            FUZZ_CHECK(!cut.count(r.feature), "feature " + std::to_string(r.feature) +
                                                   " was taken and still has a lit run\n" + joined(stripped));
        }
    }
}

void checkRewrite(const std::string& text, const std::string& icao)
{
    const std::string a = g_dir.path + "/a.dat", b = g_dir.path + "/b.dat";
    fuzzsupport::writeFile(a, text);
    fuzzsupport::writeFile(b, text);
    const SuppressScope scope = scanScope();
    OpResult ra, rb;
    bool changedA = false, changedB = false;
    const bool okA = rewriteBlocks(a, suppressHandler(icao, scope, ra), changedA);
    const bool okB = rewriteAirport(b, icao, suppressHandler(icao, scope, rb), changedB);
    FUZZ_CHECK(okA && okB, "a rewrite failed on a readable file");
    FUZZ_CHECK(changedA == changedB, "the two rewrites disagree on whether the airport changed");
    const std::string outA = fuzzsupport::readFile(a), outB = fuzzsupport::readFile(b);
    FUZZ_CHECK(outA == outB, "the airport's rewrite wrote other bytes than the rewrite of every block");
    FUZZ_CHECK(ra.lines == rb.lines, "the two rewrites classified differently");
    if (changedA) {
        const std::vector<std::string> before = rowsOf(text), after = rowsOf(outA);
        FUZZ_CHECK(before.size() == after.size(), "the rewrite added or removed rows");
        for (std::size_t i = 0; i < before.size(); ++i)
            FUZZ_CHECK(before[i].size() == after[i].size(), "the rewrite changed the length of row " + std::to_string(i));
    } else {
        FUZZ_CHECK(outA == text, "a rewrite that changed nothing replaced the file");
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string file = g_dir.path + "/apt.dat";
    fuzzsupport::writeFile(file, text);
    // Only the two rewrites write, each its own copy.
    const fuzzsupport::ScratchWatch watch(g_dir.path, {"a.dat", "b.dat"});
    const std::vector<Block> blocks = plainBlocks(file);

    // The fast search finds what the plain rule finds, for the first few airports and one the
    // file lacks.
    std::set<std::string> asked;
    for (const Block& b : blocks) {
        if (asked.size() >= 4)
            break;
        if (b.icao.empty() || !asked.insert(b.icao).second)
            continue;
        std::vector<std::string> rows;
        FUZZ_CHECK(readAirportBlock(file, b.icao, rows), "the fast search missed " + b.icao);
        FUZZ_CHECK(rows == b.rows, "the fast search found another block of " + b.icao + ":\n" + joined(rows) +
                                       "instead of\n" + joined(b.rows));
    }
    std::vector<std::string> none;
    bool absent = true;
    for (const Block& b : blocks)
        absent = absent && b.icao != "QQQQ";
    if (absent)
        FUZZ_CHECK(!readAirportBlock(file, "QQQQ", none), "the fast search found an airport the file lacks");

    // The one pass against the two rules, for the airports asked above, one named by the file's
    // first row that names any, and one the file lacks.
    asked.insert("QQQQ");
    for (const std::string& row : aptoracle::rows(text)) {
        const std::vector<std::string> t = aptoracle::tokens(row);
        if (t.size() >= 5 && (t[0] == "1" || t[0] == "16" || t[0] == "17")) {
            asked.insert(t[4]);
            break;
        }
        if (t.size() >= 3 && t[1] == "icao_code") {
            asked.insert(t[2]);
            break;
        }
    }
    for (const std::string& icao : asked) {
        const AirportInFile got = findAirportIn(file, icao);
        std::vector<std::string> block;
        const bool hasBlock = aptoracle::firstBlock(text, icao, block);
        FUZZ_CHECK(!got.failed, "the one pass failed on a readable file");
        FUZZ_CHECK(got.defines == aptoracle::defines(text, icao), "the one pass and the rule disagree on whether " +
                                                                      icao + " is defined");
        FUZZ_CHECK(got.hasBlock == hasBlock && got.rows == block, "the one pass found another block of " + icao +
                                                                      ":\n" + joined(got.rows) + "instead of\n" +
                                                                      joined(block));
        FUZZ_CHECK(aptContains(file, icao) == got.defines, "aptContains disagrees with the one pass on " + icao);
    }

    for (std::size_t i = 0; i < blocks.size() && i < 8; ++i)
        checkBlock(blocks[i]);
    if (!blocks.empty() && validIcao(blocks[0].icao))
        checkRewrite(text, blocks[0].icao);
    watch.check();
    return 0;
}
