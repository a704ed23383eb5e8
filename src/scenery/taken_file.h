// slm_taken.json, the Stoplume Launcher's list of the light runs it took out of the scenery: its
// reader, text to records. The launcher writes the file, so nothing in it is trusted: the reader
// streams it (memory stays with the one airport asked for), never throws, bounds what it keeps and
// says what it refused.
#pragma once
#include "scenery/apt_file.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ftg {

// One recorded run: its apt.dat light code, whether the launcher's pass tagged it as part of the
// FTG taxi network, and its polyline (degrees, at least 2 points).
struct TakenRec {
    int code = 0;
    bool ftgTagged = false;
    std::vector<Pt> pts;
};

// Far above the largest real airport: the file's size, the runs of one airport, the points of one
// run, the points of one airport, and the nesting of any value.
constexpr std::size_t kTakenMaxFileBytes = 32u << 20;
constexpr std::size_t kTakenMaxRuns = 20000;
constexpr std::size_t kTakenMaxRunPts = 4000;
constexpr std::size_t kTakenMaxPts = 400000;
constexpr int kTakenMaxDepth = 32;

struct TakenRead {
    std::vector<TakenRec> runs;
    bool found = false;         // the airport has an array of runs in the file
    std::size_t offEarth = 0;   // points refused: not finite or not on the earth
    std::size_t badCode = 0;    // runs refused: a light code that is no whole number in range
    std::size_t overRunPts = 0; // runs refused: more than kTakenMaxRunPts points
    std::size_t overCap = 0;    // runs left out past kTakenMaxRuns runs or kTakenMaxPts points
    // Why the reading ended before the end of the airport's runs ("" when it did not): the runs
    // complete before that point are kept.
    std::string stopped;
};

// The runs of icao in the file's text. Runs with code 0 or fewer than 2 points are dropped; an
// element that is not an object, or a "c" or "f" that is neither a number nor a boolean, ends the
// reading; so does a parse error (a truncated file keeps the runs before the cut).
TakenRead readTakenRuns(const std::string& text, const std::string& icao);

// One line that says what readTakenRuns refused, or "" when it refused nothing.
std::string takenRefusals(const TakenRead& r);

}  // namespace ftg
