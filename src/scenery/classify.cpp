// Which light runs of an airport block a cut takes, and the trace line of every verdict.
#include "scenery/light_runs.h"

#include <cmath>
#include <cstdio>

namespace ftg {

// Gives a SuppressScope whose members all stand at the type's own defaults.
SuppressScope scanScope()
{
    return SuppressScope{};
}

namespace {

// A null pointer and an empty collection both count as no reference.
bool hasItems(const Polylines* p)
{
    return p && !p->empty();
}

// True at the first segment of any polyline within tol metres of p; an empty net gives false.
bool onReference(const Pt& p, const Polylines& net, double tol)
{
    for (const auto& line : net)
        for (std::size_t k = 1; k < line.size(); ++k)
            if (segmentDistance(p, line[k - 1], line[k]) <= tol)
                return true;
    return false;
}

// Each bar segment A->B goes into a metre plane with p at the origin. p is inside when its
// distance along A->B lies in [-padAlong, len+padAlong] and its offset across is within padAcross
// on either side: for a 100 m segment with padAlong 10, along values from -10 to 110 pass.
bool inBarBox(const Pt& p, const Polylines& bars, double padAlong, double padAcross)
{
    const double c = cosDeg(p.lat);
    for (const auto& bar : bars) {
        for (std::size_t k = 1; k < bar.size(); ++k) {
            const double ax = (bar[k - 1].lon - p.lon) * kMPerDeg * c, ay = (bar[k - 1].lat - p.lat) * kMPerDeg;
            const double bx = (bar[k].lon - p.lon) * kMPerDeg * c, by = (bar[k].lat - p.lat) * kMPerDeg;
            const double vx = bx - ax, vy = by - ay;
            const double len = std::sqrt(vx * vx + vy * vy);
            // Too short a segment has no direction to divide by, so it makes no box.
            if (len < 1e-6)
                continue;
            const double ux = vx / len, uy = vy / len;
            const double px = -ax, py = -ay;  // P - A
            const double along = px * ux + py * uy;
            const double across = px * uy - py * ux;  // positive to the right of A->B
            if (along >= -padAlong && along <= len + padAlong && across >= -padAcross && across <= padAcross)
                return true;
        }
    }
    return false;
}

// True when more than half of the run's samples pass.
template <typename Test>
bool holdsForRun(const LightString& run, Test test)
{
    const std::size_t n = run.pts.size();
    if (n < 2)
        return false;
    // Runs of up to 24 points test every point; longer ones test every (n/12)th, so n = 100 gives
    // step 8 and 13 samples at 0, 8, ..., 96.
    const std::size_t step = n <= 24 ? 1 : n / 12;
    int samples = 0, passes = 0;
    for (std::size_t i = 0; i < n; i += step) {
        ++samples;
        if (test(run.pts[i]))
            ++passes;
    }
    // Strictly more passes than misses: 13 samples need 7 passes, and 4 samples need 3.
    return samples < 2 * passes;
}

}  // namespace

// Runs are merged before judging, so a verdict covers a joined run, and its features list every
// feature it spans. Each run takes the first rule that fits: hold, stand lead-in, blanket alt, the
// reference tests, then the name.
BlockLights classifyBlock(const std::vector<std::string>& blockRows, const SuppressScope& scope)
{
    BlockLights out;
    const std::vector<LightString> runs = mergeRuns(lightStringsFromBlock(blockRows));
    const std::vector<TaxiEdge> edges = taxiEdgesFromBlock(blockRows);
    const std::vector<Pt> ramps = rampStartsFromBlock(blockRows);
    out.total = static_cast<int>(runs.size());
    const bool haveRef = hasItems(scope.refNet);
    const bool haveBars = hasItems(scope.bars);
    const bool hasReference = haveRef || haveBars;
    auto byBarBox = [&](const LightString& run) {
        return haveBars && holdsForRun(run, [&](const Pt& p) { return inBarBox(p, *scope.bars, scope.padAlong, scope.padAcross); });
    };
    auto alongReference = [&](const LightString& run) {
        return haveRef && holdsForRun(run, [&](const Pt& p) { return onReference(p, *scope.refNet, scope.refTol); });
    };
    auto verdict = [&](const LightString& run, const char* text) { out.lines.push_back(runTrace(run, text)); };
    auto take = [&](LightString run) {
        out.takenFeatures.insert(run.features.begin(), run.features.end());
        out.runs.push_back(std::move(run));
    };

    for (const LightString& r : runs) {
        // Hold runs are judged only by bar box; a taken one adds its features to holdFeatures and
        // never enters out.runs or takenFeatures.
        if (r.hold) {
            if (byBarBox(r)) {
                out.holdFeatures.insert(r.features.begin(), r.features.end());
                verdict(r, "TAKE by bar box");
            } else {
                ++out.kept;
                verdict(r, "keep  (not in any bar box)");
            }
            continue;
        }
        // A run with an end within 40 m of a ramp start only counts in standLeadIns: it gets no
        // trace line and is neither kept nor taken.
        if (!r.pts.empty() && !ramps.empty() && isStandLeadIn(r, ramps)) {
            ++out.standLeadIns;
            continue;
        }
        LightString run = r;
        run.name = run.pts.empty() ? "" : nearestTaxiwayName(run.pts, edges, 50.0);
        // Under blanket105, alt runs are taken outright; the trace line is written only when there
        // is no reference.
        if (run.alt && scope.blanket105) {
            if (!hasReference)
                verdict(run, "TAKE (105, blanket)");
            take(std::move(run));
            continue;
        }
        if (hasReference) {
            // The lead-on test comes first, so a run that meets both tests is traced as along the
            // line.
            if (alongReference(run)) {
                verdict(run, "TAKE along lead-on line");
                take(std::move(run));
            } else if (byBarBox(run)) {
                verdict(run, "TAKE by bar box");
                take(std::move(run));
            } else {
                ++out.kept;
                verdict(run, "keep  (not under a lead-on line, not in a bar box)");
            }
        } else if (!run.name.empty()) {
            verdict(run, "TAKE (no reference: named network run)");
            take(std::move(run));
        } else {
            ++out.kept;
            verdict(run, "keep  (unnamed, no reference)");
        }
    }
    return out;
}

std::string runTrace(const LightString& run, const std::string& verdict)
{
    // hold is tested first, so a run built from 104 segments still prints 103, and 104 never
    // appears here.
    const int code = run.hold ? 103 : run.alt ? 105 : 101;
    double length = 0.0;
    for (std::size_t k = 1; k < run.pts.size(); ++k) {
        const Pt& a = run.pts[k - 1];
        const Pt& b = run.pts[k];
        const double dx = (b.lon - a.lon) * kMPerDeg * cosDeg(b.lat);
        const double dy = (b.lat - a.lat) * kMPerDeg;
        length += std::sqrt(dx * dx + dy * dy);
    }
    // Names are cut to 10 characters to fit the %-10s column.
    const std::string name = run.name.empty() ? "(unnamed)" : run.name.substr(0, 10);
    const Pt first = run.pts.empty() ? Pt{} : run.pts.front();
    char line[224];
    std::snprintf(line, sizeof line, "  %-3d %-10s %6.0f m  feat#%-3d @ %.6f,%.6f  %s", code, name.c_str(), length,
                  run.feature, first.lat, first.lon, verdict.c_str());
    return line;
}

}  // namespace ftg
