// Where the lamps of a bar with an intermediate holding position stand: a cluster of three amber
// lamps 1.5 m apart around a movable centre and the bar's other fixtures about 3 m apart on both
// sides. Pure functions in a flat metric frame of the polyline.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ihp {

struct Node {
    double lat = 0;
    double lon = 0;
};

struct Pt {
    double lat = 0;
    double lon = 0;
    std::int32_t seg = 0;  // segment index over the frame's nodes
    double t = 0;          // fraction along that segment
    bool centre = false;   // one of the amber centre-cluster lamps
};

struct Frame {
    double lat0 = 0, lon0 = 0;
    double mPerDegLon = 1.0;
    double length = 0;
    std::vector<double> north, east;
    std::vector<double> segLen;
};

constexpr double kMPerDegLat = 111320.0;
constexpr double kClusterSpacing = 1.5;
constexpr double kSidePitch = 3.0;
constexpr int kMaxOutside = 36;

bool frameOf(const std::vector<Node>& nodes, Frame& frame);
// The IHP centre point; frac NaN = the middle. outFrac is the fraction used, outLen the length.
bool centrePoint(const std::vector<Node>& nodes, double frac, Pt& pt, double& outFrac, double& outLen);
// Every lamp of a bar with an IHP (count below 3 = automatic), the centre cluster flagged.
std::vector<Pt> stations(const std::vector<Node>& nodes, std::int32_t count, double frac);
// stations(nodes, count, frac).size(), without the lamps.
std::size_t stationCount(const std::vector<Node>& nodes, std::int32_t count, double frac);
// A compact cluster of lamps only, every one flagged.
std::vector<Pt> positions(const std::vector<Node>& nodes, std::int32_t count, double spacing, double frac);

}  // namespace ihp
