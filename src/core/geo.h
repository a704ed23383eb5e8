// Small flat-earth geometry shared by the light layouts and the guidance.
#pragma once

// The point reached from (lat, lon) by `forward` metres along the heading and `right` metres to its
// right (flat earth, 111320 m per degree). The outputs may alias the inputs.
void geoOffset(double lat, double lon, double headingDeg, double forward, double right, double& outLat,
               double& outLon);
// A point that may stand on the earth: finite, |lat| <= 90 and |lon| <= 180 degrees.
bool onEarth(double lat, double lon);
