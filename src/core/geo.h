// Points on the earth and the small flat-earth geometry shared by the light layouts, the guidance
// and the network records.
#pragma once

// A point on the earth, degrees.
struct GeoPt {
    double lat = 0;
    double lon = 0;
};

// The point reached from (lat, lon) by `forward` metres along the heading and `right` metres to its
// right (flat earth, 111320 m per degree). The outputs may alias the inputs.
void geoOffset(double lat, double lon, double headingDeg, double forward, double right, double& outLat,
               double& outLon);
// A point that may stand on the earth: finite, |lat| <= 90 and |lon| <= 180 degrees.
bool onEarth(double lat, double lon);
// Metres between two points (flat earth, east scaled at a's latitude): the guidance's and the
// taxi trace's measure.
double ftgDistM(const GeoPt& a, const GeoPt& b);
// Bearing from a to b in degrees [0, 360), on a flat earth scaled by the cosine of the mean latitude.
double bearingDeg(const GeoPt& a, const GeoPt& b);
