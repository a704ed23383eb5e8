// Green lights on the ground along light strings: flat-earth geometry along a string, the bends
// where the spacing halves, and the placing and removing of a string's instances and of the
// junction arcs. Main thread only.
#pragma once
#include "ftg/strings.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// One junction of the own route with an arc: straight lights of strings idA and idB within their
// radius of (lat, lon) are left out.
struct FtgArcZone {
    double lat = 0, lon = 0;
    double radiusA = 0, radiusB = 0;  // metres
    int idA = -1, idB = -1;
};

// The junction arcs' instances and where each stands, the trim zones and the arcs' signature.
extern std::vector<XPLMInstanceRef> g_ftgArcInsts;
extern std::vector<GeoPt> g_ftgArcAt;
extern std::vector<FtgArcZone> g_ftgTrimZones;
extern std::string g_ftgArcSig;
// Where the arcs' lights are to stand, in order, as the arcs were built: placed a bounded number
// per frame (ftgPlaceArcs). Lights not placed yet count against the airport's cap already, so
// that the greens end the same as if every arc had been placed at once.
extern std::vector<GeoPt> g_ftgArcPending;
// +1 whenever a string's lights are taken away or its placement is given up (a string placed
// again is taken away first), so that the draw step knows its strings are as it left them.
extern unsigned long long g_ftgGreensGen;

// The lights one string may place (positions along it, about 30 km at 15 m) and all strings and
// arcs of the airport together: far above the largest real airports, so that a broken string
// cannot stall a frame.
constexpr int kFtgMaxStrLights = 2000;
constexpr int kFtgMaxAirportLights = 20000;
// Greens stand this high above the probed ground, metres.
constexpr float kFtgLiftM = 0.05f;

// Length of a polyline; 0 for fewer than 2 points.
double ftgPolyLenM(const std::vector<GeoPt>& pts);
// The point d metres along the polyline from its first point (fromStart) or from its last.
GeoPt ftgPointAtM(const std::vector<GeoPt>& pts, bool fromStart, double d);
// Intervals (from, to) of distance along the polyline where lights stand every 7.5 m.
std::vector<std::pair<double, double>> ftgDenseZones(const std::vector<GeoPt>& pts);

using FtgWindows = std::vector<std::pair<double, double>>;
// Places the string's lights every 15 m (7.5 m in bends) from its first point; only inside windows
// (metres from the first point) when given; outside the trim zones unless noTrim. Returns its cost
// in lights placed: those it placed (1 at least) and its walk along the points, kFtgPointsPerLight
// points a light, so that a string left dark by a cap is counted for the work it took; 0 for a
// string the airport's cap, once said, leaves dark without a walk.
std::size_t ftgSpawnStr(FtgLightStr& str, const FtgWindows* windows, bool noTrim);
constexpr std::size_t kFtgPointsPerLight = 16;
// Destroys the string's instances and empties its signature; `lit` stays.
void ftgDestroyStr(FtgLightStr& str);
// Probes the ground at p and places one instance of obj there, raised by kFtgLiftM: true when the
// probe hit (*out is then the instance, or null when its creation failed).
bool ftgPlaceGreen(XPLMObjectRef obj, const GeoPt& p, XPLMInstanceRef* out);
// Places up to budget of the arcs' pending lights, in order; returns how many it placed or tried.
std::size_t ftgPlaceArcs(std::size_t budget);
// Gives the arcs up for new ones: their lights are taken away by ftgTakeAwayRetiredArcs, a
// bounded number per frame (they count against the airport's cap until then); the trim zones,
// pending lights and signature go at once.
void ftgRetireArcs();
// Takes away up to budget of the given-up arcs' lights; returns how many.
std::size_t ftgTakeAwayRetiredArcs(std::size_t budget);
// The given-up arcs' lights not taken away yet.
std::size_t ftgRetiredArcsLeft();
// Lights of given-up arcs are still waiting to be taken away.
bool ftgArcsRetiring();
// Darkens every lit string of g_ftgStrs: `lit` cleared and its instances destroyed.
void ftgDarkenLit();
// Takes every green off the ground before its objects change (band change, brightness reload,
// light-object reload): the arcs go, and lit strings lose their instances but stay lit, so that
// the next draw places them again with the right windows.
void ftgUnplaceAll();
// Destroys every junction-arc instance and forgets the trim zones and the arcs' signature.
void ftgDestroyArcs();
// ftgUnplaceAll without destroying anything in this frame: every green and arc light is handed over
// to the lights' retired instances (retireInstances), destroyed at their per-frame pace, and the
// lit strings are placed again by the next draws. For a band switch, a new network or a reload.
void ftgRetireGreens();
// ftgDestroyArcs and, for every string of g_ftgStrs, ftgDestroyStr with `lit` cleared.
void ftgClearAllStrings();
// The same with the lights retired (ftgRetireGreens) instead of destroyed: before the strings
// are replaced in one frame.
void ftgRetireAllStrings();
// Keeps the greens and arcs on the ground when the simulator moved its local origin (the flight
// loop's re-probe step): a move starts a pass over every light, nearest the aircraft first, and a
// call re-seats up to kFtgReseatLightsPerFrame of them; the others keep their last position until
// their turn. A move during a pass starts it again.
void ftgReseatGround();
// A re-seat pass has lights left: the flight loop calls ftgReseatGround every frame until it ends.
bool ftgReseatPending();
constexpr std::size_t kFtgReseatLightsPerFrame = 1000;
// Forgets the origin reference and the cap notices (tests, start).
void ftgResetGreens();
