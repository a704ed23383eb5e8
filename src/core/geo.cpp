// Flat-earth offsets at 111320 m per degree of latitude.
#include "core/geo.h"

#include <cmath>

namespace {
constexpr double kMetresPerDegree = 111320.0;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

void geoOffset(double lat, double lon, double headingDeg, double forward, double right, double& outLat,
               double& outLon)
{
    const double h = headingDeg * kPi / 180.0;
    double c = std::cos(lat * kPi / 180.0);
    // Near the poles the cosine nears 0; it is held at 1e-6 so the east division below stays
    // finite.
    if (c < 1e-6)
        c = 1e-6;
    // Heading 0 with forward metres moves north and right metres move east; at heading 90, forward
    // 100 leaves lat and adds 100 / (111320 × c) to lon.
    const double newLat = lat + (std::cos(h) * forward - std::sin(h) * right) / kMetresPerDegree;
    const double newLon = lon + (std::sin(h) * forward + std::cos(h) * right) / (kMetresPerDegree * c);
    // Both results sit in locals until here, so outLat and outLon may be the same variables as lat
    // and lon.
    outLat = newLat;
    outLon = newLon;
}

bool onEarth(double lat, double lon)
{
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90.0 && std::fabs(lon) <= 180.0;
}

double ftgDistM(const GeoPt& a, const GeoPt& b)
{
    constexpr double kMPerDeg = 111320.0, kRad = kPi / 180.0;
    // East is scaled at a's latitude only, so swapping a and b can give a slightly different
    // distance.
    return std::hypot((a.lat - b.lat) * kMPerDeg, (a.lon - b.lon) * kMPerDeg * std::cos(a.lat * kRad));
}

double bearingDeg(const GeoPt& a, const GeoPt& b)
{
    const double kDeg = kPi / 180.0;
    double dLat = b.lat - a.lat;
    double dLon = (b.lon - a.lon) * std::cos((a.lat + b.lat) / 2.0 * kDeg);
    double brg = std::atan2(dLon, dLat) / kDeg;
    // atan2 gives (-180, 180]; a due-west target gives -90, returned as 270.
    return brg < 0 ? brg + 360.0 : brg;
}
