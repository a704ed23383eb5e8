// The web service's geometry records and the strict readers that fill them and its state tables.
#pragma once
#include "core/geo.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A latitude/longitude pair in degrees as the service sends it: the holds' own point.
using NetPt = GeoPt;

// One hold of the service: a stop bar, with or without an IHP row.
struct NetHold {
    std::string id;
    std::string name;
    std::string runways;  // comma-joined
    double face = 0.0;
    std::vector<double> faces;  // one per segment, or empty
    std::vector<NetPt> nodes;
    int lightCount = 0;
    int ihpMode = 0;  // 0 plain bar, 1 "bar+ihp", 2 "ihp"
    double ihpCentre = -1.0;  // fraction 0..1 rounded to 4 decimals; -1 unset
    bool ihpDefaultOn = false;
};

// One take-off hold lights row.
struct NetThl {
    std::string id;
    std::string runway;
    double thrLat = 0.0;
    double thrLon = 0.0;
    double hdg = 0.0;
};

// One light point of a REL row or a lead line.
struct NetRelL {
    double lat = 0.0;
    double lon = 0.0;
    double hdg = 0.0;
    bool hasHdg = false;
};
using NetLeadL = NetRelL;

// One runway entrance lights row.
struct NetRel {
    std::string id;
    std::string rwy;
    double face = 0.0;
    bool right = false;
    std::vector<NetRelL> lights;
};

// One lead-on ("leadOn") or lead-off ("leadOut") line.
struct NetLead {
    std::string id;
    std::string bar;
    bool ga = false;
    bool uni = false;
    bool outbound = false;
    double face = 0.0;
    std::vector<NetLeadL> lights;
};

// The geometry of one document, "leadOn" lines before "leadOut" ones.
struct NetGeometry {
    std::vector<NetHold> holds;
    std::vector<NetThl> thl;
    std::vector<NetRel> rel;
    std::vector<NetLead> lead;
    // What the document's bounds left out ("8000 holds over 2000, ..."), and the records refused
    // for a number that is not finite or a point off the earth ("hold \"B1\"", ...).
    std::string leftOut;
    std::vector<std::string> refused;
};

// One string of an airport's published FTG taxi network: an edge from its node "a" through its
// shape points to its node "b". The FTG code turns it into a light string.
struct NetFtgStr {
    std::int32_t id = -1;  // the service's edge id, >= 0
    std::string name;
    std::vector<NetPt> pts;
};

// Bounds on the FTG networks and light-string files the plug-in takes in: strings per airport and
// points per string (the largest real airports have a few hundred of each).
constexpr std::size_t kFtgMaxStrings = 10000;
constexpr std::size_t kFtgMaxStrPts = 10000;

// The FTG values of the nearest document's "ftg" object: requests, sessions, routes and greens of
// every aircraft at the airport.
struct NetFtgData {
    std::vector<std::string> requests;                        // callsigns with a pending request
    std::vector<std::string> active;                          // callsigns under control
    std::map<int, bool> greens;                               // string id -> lit regardless of routes
    std::string rev;                                          // revision of the published network
    std::string reqBy;                                        // who requested the pilot's session
    std::map<std::string, std::vector<int>> routes;           // callsign -> string ids in route order
    std::vector<int> route;                                   // the pilot's own route
    std::map<std::string, std::pair<double, double>> windows; // callsign -> lit window (metres)
    std::map<std::string, double> ends;                       // callsign -> end of the route (metres)
    std::map<std::string, std::string> holdBars;              // callsign -> stop bar it holds at
};
// Bounds on the "ftg" object, far above any real airport: ids per route, routes (callsigns) per
// document and entries of the greens list. What lies beyond is left out with one INFO line.
constexpr std::size_t kFtgMaxRouteIds = 1000;
constexpr std::size_t kFtgMaxRoutes = 100;
constexpr std::size_t kFtgMaxGreens = kFtgMaxStrings;
// Bounds on what one document may bring, far above the largest real airport: rows per list
// ("holds", "thl", "rel", "leadOn", "leadOut"), nodes per hold (a hold with more is left out),
// lights per REL or lead row (a longer row keeps its first ones, as the layout does), and the
// nesting depth and number of values of any answer.
constexpr std::size_t kMaxRowsPerList = 2000;
constexpr std::size_t kMaxHoldNodes = 64;
constexpr std::size_t kMaxRowLights = 80;
constexpr int kMaxJsonDepth = 64;
constexpr std::size_t kMaxJsonValues = 1000000;

struct NetLeadPlanTables {
    std::map<std::string, int> plan;  // id -> static light count, -1 switched
    std::map<std::string, int> max;   // id -> highest lit step
};

struct NetIhpTables {
    std::map<std::string, bool> ihp;
    std::set<std::string> inop;
};

// The JSON value rules of the service's documents. A present value of the wrong type throws
// (the caller abandons the document); an absent one gives the default.
std::string jsonText(const nlohmann::json& obj, const char* key, const std::string& def = std::string());
double jsonNumber(const nlohmann::json& obj, const char* key, double def = 0.0);
int jsonWhole(const nlohmann::json& obj, const char* key, int def = 0);
bool jsonBool(const nlohmann::json& obj, const char* key, bool def = false);
// Any JSON number as a 32-bit int: fraction dropped toward zero, clamped to the int range.
int wholeOf(const nlohmann::json& v);
// The same clamped to 64 bits.
long long whole64Of(const nlohmann::json& v);

// The compact JSON text of a value; invalid UTF-8 in outside text is replaced, never thrown on.
std::string compactDump(const nlohmann::json& v);
// A service answer as JSON, or a discarded value when it is not JSON, nests deeper than
// kMaxJsonDepth or holds more than kMaxJsonValues values (*why then says which, for the link's
// log line), or when the network thread's stop flag rose during the parse (*why "stopped"; it is
// looked at before every value). Never throws.
nlohmann::json parseAnswer(const std::string& body, std::string* why = nullptr);
// The compact dumps of doc's members keys (an absent one gives an empty dump), joined by 0x1F, in
// *out, whose memory is kept. The stop flag is looked at before every element of every array and
// object: false, with *out incomplete, when it rose.
bool compactDumpsOf(const nlohmann::json& doc, std::initializer_list<const char*> keys, std::string* out);
// A point on the earth: finite, |lat| <= 90 (below 90 with poleOk false, where east offsets are
// divided by cos(lat)), |lon| <= 180.
bool onEarth(double lat, double lon, bool poleOk);

// Parsers: throw on type errors and missing required keys; skip records that fail their own rule.
// The geometry parser applies the bounds and value checks above and logs one INFO line for
// what it left out and one for what it refused.
NetGeometry parseGeometry(const nlohmann::json& doc);
std::map<std::string, bool> parseStatus(const nlohmann::json& status);
NetIhpTables parseIhp(const nlohmann::json& doc);
// An object of numbers under key as whole numbers (empty when absent or not an object).
std::map<std::string, int> parseWholeTable(const nlohmann::json& doc, const char* key);
std::map<std::string, int> parseThlLen(const nlohmann::json& doc);
// gateOn: the VATSIM client is connected, a connection is forced or contribution mode is on.
NetLeadPlanTables parseLeadPlan(const nlohmann::json& doc, bool gateOn);
// The elements of an array whose "id" is not in ids, in order; a non-array gives [].
nlohmann::json filterIds(const nlohmann::json& value, const std::set<std::string>& ids);

// Readers: parse, then publish into the result slots and raise g_netDirty.
void readGeometry(const nlohmann::json& doc);
void readStatus(const nlohmann::json& status);
void readIhp(const nlohmann::json& doc);
void readThlLen(const nlohmann::json& doc);
void readLeadPlan(const nlohmann::json& doc, bool gateOn);
