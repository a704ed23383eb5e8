// The Hold record: one row of controllable lights at the current airport, with its geometry
// signature and the facing heading at a node.
#pragma once
#include "core/geo.h"

#include <XPLMInstance.h>
#include <XPLMScenery.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Hold {
    std::string id;
    std::string name;
    std::vector<GeoPt> nodes;
    std::string runways;
    std::int32_t state = 0;  // 0 dark; 1 lit (bars, twins, REL, THL, lead-on); 2 lit (IHP rows)
    bool hasFace = false;
    double face = 0;
    std::int32_t lightCount = 0;
    std::vector<double> faces;
    std::int32_t ihpMode = 0;  // 0 plain bar, 1 bar+ihp, 2 ihp only
    double ihpCentre = -1.0;   // fraction of the length; negative or NaN = the middle
    bool ihpDefaultOn = false;
    bool isIhpRow = false;
    std::string parentBarId;
    bool perNodeRow = false;
    bool isThl = false;
    bool isRel = false;
    bool leadOn = false;
    bool amber = false;
    bool unidirectional = false;
    bool outbound = false;
    std::int32_t leadPlan = -1;
    std::int32_t leadCut = 0;
    std::int32_t leadMax = -1;
    std::vector<std::int32_t> lightStep;
    std::int32_t thlLen = 1500;
    bool hasRevTwin = false;
    bool isRevOfExisting = false;
    bool placedOk = false;
    std::uint64_t layoutSig = 0;  // holdSig of the geometry the lights were laid out with; 0 = none
    std::int32_t layoutLights = -1;  // expectedLights of the geometry in layoutSig; -1 = not counted
    std::vector<XPLMInstanceRef> bodies;
    std::vector<XPLMDrawInfo_t> lightPos;
    std::vector<double> lightLat;
    std::vector<double> lightLon;
    std::vector<bool> probeOk;
    std::vector<std::int32_t> lightSeg;
    std::vector<float> lightT;
    std::vector<XPLMInstanceRef> glows;
    std::vector<std::int32_t> glowLight;
    XPLMObjectRef glowObj = nullptr;
    std::vector<XPLMInstanceRef> markers;

    // Moved, never copied: a copy would share the instance handles, and destroying one copy's
    // lights would leave the other pointing at freed instances.
    Hold() = default;
    Hold(Hold&&) = default;
    Hold& operator=(Hold&&) = default;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

// The holds of the current airport. Main thread only: written by the network-results pass,
// laid out and lit by the light code, read by the panel, the cameras and the contribution keys.
extern std::vector<Hold> g_holds;

// 64-bit FNV-1a as this program uses it (start value 0x14650fb0739d0383); also the layout
// fingerprint of the scenery code.
constexpr std::uint64_t kFnvStart = 0x14650fb0739d0383ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
std::uint64_t fnv1a(std::uint64_t h, const void* bytes, std::size_t n);

// A copy of the hold without its lights: every field but the laid-out lights, their instances and
// the layout's outcome (placedOk, layoutSig, layoutLights), which stay at their start values. A field added to
// Hold is added here too.
Hold copyWithoutLights(const Hold& hold);
// Signature of the hold's geometry and kind: equal signatures mean laid-out lights can be kept.
std::uint64_t holdSig(const Hold& hold);
// The fields holdSig feeds are the same (the numbers bit for bit): equal signatures without hashing.
// A field fed to holdSig is compared here too.
bool sameSigFields(const Hold& a, const Hold& b);
// Facing heading at node i in degrees [0, 360), or NaN.
double faceAtNode(const Hold& hold, int i);
