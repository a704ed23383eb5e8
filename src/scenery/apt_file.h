// Reading apt.dat: rows and tokens, the airport-block rule, the active apt.dat in scenery-pack order,
// and an airport's layout rows with the fingerprint of its taxi routing network.
#pragma once
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ftg {

struct Pt {
    double lat = 0.0;
    double lon = 0.0;
};

// The tokens of a row: split at runs of blank, tab, vertical tab, form feed, CR and LF.
std::vector<std::string> tok(std::string_view row);
// The characters before the row's first blank (0x20); tabs do not end it.
std::string_view firstField(std::string_view row);

// Rows of a file, streamed through a buffer sized to the file (at most cap, grown for a longer
// row); one trailing CR is removed from every row. With maxRow set, a row longer than maxRow
// bytes is passed over without being held whole, and onLongRow told its number.
struct LineReader {
    std::FILE* f = nullptr;
    std::size_t cap = 1 << 20;
    std::size_t maxRow = 0;  // 0: no bound
    std::function<void(long long row)> onLongRow;
    long long rows = 0;      // rows read so far, those passed over included (the last one's number)
    bool skipping = false;   // inside a row that is passed over
    std::vector<char> buf;
    std::size_t beg = 0, end = 0;
    bool eof = false;
    bool failed = false;  // a read error (not the end of the file)
    long long consumed = 0;  // bytes of the rows handed out so far, line ends included
    bool strippedCr = false;  // a row so far ended with a carriage return
    LineReader() = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();
};
bool openLines(LineReader& in, const std::string& path);
// The next row (valid until the next call); false at the end of the file or on a read error.
bool nextLine(LineReader& in, std::string_view& row);

// Called at the end of every airport block with its ICAO and rows (header first, editable in
// place); answers whether to read on.
using BlockFn = std::function<bool(const std::string& icao, std::vector<std::string>& rows)>;
// Called for every row outside a block (a "99" row after the block it ends); answers whether to read on.
using LooseFn = std::function<bool(std::string_view row)>;
// Splits the rows of in into airport blocks. False when reading failed; stopping early is no failure.
bool splitBlocks(LineReader& in, const BlockFn& onBlock, const LooseFn& onLoose);
// The first block of file whose ICAO is icao; false when the file cannot be read or has none.
// Only rows that name the airport are looked at closely, so the search runs at the speed of a
// substring search even through the global airports' file.
// readFailed (when given) tells a read error apart from an airport the file lacks.
bool readAirportBlock(const std::string& file, const std::string& icao, std::vector<std::string>& rows,
                      bool* readFailed = nullptr);

// One block of an airport found in a file: its rows and the byte offsets where its header starts
// and where the row after it starts.
struct BlockSpan {
    long long start = 0;
    long long next = 0;
    std::vector<std::string> rows;
};
// How far a pass over a file got, and what it saw of the bytes it read.
struct PassEnd {
    bool failed = false;   // a read error
    bool atEnd = false;    // the pass read to the end of the file
    long long size = 0;    // the file's size, once atEnd
    char last = '\n';      // the last byte read (a line feed when none was)
    long long lastCr = -1; // offset of the last carriage return read (when watched), -1 when none was
    int err = 0;           // the system's error number of the read error, when failed
};
// Called with every block of an airport, in file order, and the pass so far (which has read at
// least to the block's header, maybe further); answers whether to read on.
using SpanFn = std::function<bool(BlockSpan& span, const PassEnd& sofar)>;
// Every block of icao in file, in one pass. False when reading failed; stopping early is no failure.
// watchCr: keep pass.lastCr (costs a look at every byte read).
bool forEachAirportBlock(const std::string& file, const std::string& icao, const SpanFn& onBlock, PassEnd& pass,
                         bool watchCr = false);

// What one pass over a file tells about an airport: whether the file defines it (the rule of
// aptContains, a qualifying row anywhere) and its first block (the rule of readAirportBlock). The
// two can differ: a block whose header names the airport but whose 1302 row names another makes
// the file define the airport without carrying a block of it.
struct AirportInFile {
    bool defines = false;
    bool hasBlock = false;
    std::vector<std::string> rows;  // the first block of the airport, when hasBlock
    bool failed = false;            // a read error stopped the pass; the answers are those before it
    int err = 0;                    // its error number, when failed
};
AirportInFile findAirportIn(const std::string& file, const std::string& icao);

bool aptContains(const std::string& file, const std::string& icao);
// The pack-list entry path (the row after "SCENERY_PACK ") without trailing blanks and slashes.
std::string trimPackEntry(std::string entry);
// The apt.dat a trimmed pack entry names: backslashes made forward slashes, the root prefixed to a
// relative path (one without a colon that does not begin with '/'); "" for an entry that holds a
// NUL byte, which names no file the system would open.
std::string packAptDat(const std::string& root, std::string entry);
// The longest row of scenery_packs.ini that is read (a pack path is some hundred bytes).
constexpr std::size_t kPackRowMaxBytes = 64u << 10;
// Why the surgery refuses to work on path, or "" when it may: only an apt.dat of the shape it
// writes, ".../Earth nav data/apt.dat" (backslashes read as slashes), and no path holding a NUL.
// So is a relative path and one with an empty, "." or ".." component: a file has one spelling, and
// none that leaves the folder it names.
std::string cutPathRefusal(const std::string& path);
// The apt.dat of every pack scenery_packs.ini names, enabled or disabled (backslashes read as
// slashes), at most kPackListMax of them.
constexpr std::size_t kPackListMax = 100000;
std::set<std::string> listedPackFiles(const std::string& root);
// Why a cut apt.dat is not one of the simulator's scenery, or "" when it is: under its Custom
// Scenery folder, the global airports' file, or a pack listed names.
std::string sceneryTieRefusal(const std::string& root, const std::string& file, const std::set<std::string>& listed);
std::string globalAptDat(const std::string& root);
std::string activeAptDatFor(const std::string& root, const std::string& icao);
// The airport's active apt.dat (activeAptDatFor's answer, "" when none) and what the pass that
// chose it found there: the file is read once for both.
struct ActiveAirport {
    std::string file;
    AirportInFile found;
    // The first file of the pack order that was passed over because it could not be read: "cannot
    // read <path>: <the system's reason>"; empty when none was.
    std::string skipped;
};
ActiveAirport findActiveAirport(const std::string& root, const std::string& icao);
std::string blockIcao(const std::vector<std::string>& headerTokens, const std::vector<std::string>& blockRows);

// One airport's layout rows for the web service's editor, with its routing fingerprint.
struct LayoutBlock {
    std::string aptDat;
    std::string pack;
    std::vector<std::string> rows;
    std::string fingerprint;
    int nodes = 0;
    int edges = 0;
};

struct TaxiEdge {
    Pt a, b;
    std::string name;
};

bool layoutRow(std::string_view firstField);
std::string routingFingerprint(const std::vector<std::string>& rows);
// The pack folder's name for an apt.dat path: the last non-empty component before
// "/Earth nav data/apt.dat"; "" when the path does not end so.
std::string packNameOf(const std::string& aptDat);
bool layoutFor(const std::string& root, const std::string& icao, LayoutBlock& block);
std::vector<TaxiEdge> taxiEdgesFromBlock(const std::vector<std::string>& blockRows);

}  // namespace ftg
