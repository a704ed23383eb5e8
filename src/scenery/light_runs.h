// Taxiway light runs of an airport block: node rows, runs along linear features, joins across
// small gaps, and the decision which runs a cut takes.
#pragma once
#include "scenery/apt_file.h"

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ftg {

// The scenery code's π and the flat-earth scale (metres per degree of latitude).
constexpr double kPi = 3.14159265358979;
constexpr double kMPerDeg = 111320.0;
// cos 35°, as the join and direction tests write it.
constexpr double kCos35 = 0.8191520442889921;

// The cosine of an angle in degrees, with the scenery code's π.
inline double cosDeg(double deg)
{
    return std::cos(deg * kPi / 180.0);
}

// One node row (111 to 116).
struct Node {
    double lat = 0.0, lon = 0.0;
    double ctrlLat = 0.0, ctrlLon = 0.0;
    bool bezier = false;
    int light = -1;
    bool chainEnd = false;
    bool closeLoop = false;
};

// One taxiway light run.
struct LightString {
    bool alt = false;   // alternating green and amber (105)
    bool hold = false;  // amber hold lights (103, 104)
    std::string name;
    int feature = -1;
    std::vector<int> features;
    std::vector<Pt> pts;
};

Node parseNode(const std::vector<std::string>& tokens);
void bezSegment(const Node& a, const Node& b, std::vector<Pt>& out, int n);
std::vector<LightString> lightStringsFromBlock(const std::vector<std::string>& blockRows);
std::vector<LightString> mergeRuns(std::vector<LightString> runs);
std::vector<Pt> rampStartsFromBlock(const std::vector<std::string>& blockRows);
std::string nearestTaxiwayName(const std::vector<Pt>& pts, const std::vector<TaxiEdge>& edges, double maxDist);
// Metres from p to the segment a-b in the local plane at p (projection clamped to the segment).
double segmentDistance(const Pt& p, const Pt& a, const Pt& b);
// A run that starts or ends within 40 m of a ramp start.
bool isStandLeadIn(const LightString& run, const std::vector<Pt>& rampStarts);

using Polylines = std::vector<std::vector<Pt>>;

// What a cut must respect. The lists belong to the caller and outlive the call.
struct SuppressScope {
    const Polylines* refNet = nullptr;  // reference network (FTG strings); null = none
    double refTol = 8.0;
    const Polylines* bars = nullptr;    // stop-bar lines; null = none
    double padAlong = 5.0;
    double padAcross = 8.0;
    std::string sig;
    bool blanket105 = true;
    // Called by a suppress with the active apt.dat it chose, before it touches anything beside it.
    std::function<void(const std::string& file)> onFile;
};
// The scope of a scan: no reference, every alternating run taken.
SuppressScope scanScope();

// The verdicts on one block's runs.
struct BlockLights {
    std::vector<LightString> runs;  // taken runs other than hold runs, named
    std::set<int> takenFeatures;
    std::set<int> holdFeatures;
    int total = 0;
    int standLeadIns = 0;
    int kept = 0;
    std::vector<std::string> lines;
};

BlockLights classifyBlock(const std::vector<std::string>& blockRows, const SuppressScope& scope);
std::string runTrace(const LightString& run, const std::string& verdict);

}  // namespace ftg
