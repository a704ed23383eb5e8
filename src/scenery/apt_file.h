// Reading apt.dat: rows and tokens, the airport-block rule, the active apt.dat in scenery-pack order,
// and an airport's layout rows with the fingerprint of its taxi routing network.
#pragma once
#include <cstdio>
#include <functional>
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

// Rows of a file, streamed through a buffer sized to the file (at most 1 MiB, grown for a longer
// row); one trailing CR is removed from every row.
struct LineReader {
    std::FILE* f = nullptr;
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
// The next block of icao at or after offset from (a block boundary) in file, read through its
// open stream f. False when there is none; failed tells a read error apart. sawCr is set when a
// carriage return may end a row between from and the block (or the end of the file when none).
bool nextAirportBlock(std::FILE* f, const std::string& file, long long from, const std::string& icao,
                      BlockSpan& span, bool& failed, bool& sawCr);

bool aptContains(const std::string& file, const std::string& icao);
// The pack-list entry path (the row after "SCENERY_PACK ") without trailing blanks and slashes.
std::string trimPackEntry(std::string entry);
// The apt.dat a trimmed pack entry names: backslashes made forward slashes, the root prefixed to a
// relative path (one without a colon that does not begin with '/').
std::string packAptDat(const std::string& root, std::string entry);
std::string globalAptDat(const std::string& root);
std::string activeAptDatFor(const std::string& root, const std::string& icao);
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
