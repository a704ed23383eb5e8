// slm_taken.json as the launcher (or anything else) left it: the reader keeps only runs of the
// airport asked for, each with a light code, 2 to kTakenMaxRunPts points on the earth, within the
// airport's bounds, and says in one line what it refused. It never throws.
#include "fuzz_support.h"
#include "core/geo.h"
#include "scenery/taken_file.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ftg::TakenRead r = ftg::readTakenRuns(text, "ZDMO");
    FUZZ_CHECK(r.runs.size() <= ftg::kTakenMaxRuns, "more runs than the bound");
    std::size_t pts = 0;
    for (const ftg::TakenRec& run : r.runs) {
        FUZZ_CHECK(run.code != 0, "a run with code 0 was kept");
        FUZZ_CHECK(run.pts.size() >= 2 && run.pts.size() <= ftg::kTakenMaxRunPts, "a run's point count");
        for (const ftg::Pt& p : run.pts)
            FUZZ_CHECK(std::isfinite(p.lat) && std::isfinite(p.lon) && onEarth(p.lat, p.lon),
                       "a kept point is not on the earth");
        pts += run.pts.size();
    }
    FUZZ_CHECK(pts <= ftg::kTakenMaxPts, "more points than the bound");
    FUZZ_CHECK(r.found || r.runs.empty(), "runs kept of an airport the file does not list");
    const bool refused = r.offEarth || r.badCode || r.overRunPts || r.overCap || !r.stopped.empty();
    FUZZ_CHECK(refused == !ftg::takenRefusals(r).empty(), "a refusal not said in the line, or a line for nothing");
    return 0;
}
