// The settings: program-wide values with their defaults, the loader of settings.json and its writer.
#include "core/settings.h"

#include "core/file_ops.h"
#include "core/json_shape.h"
#include "core/log.h"
#include "core/native_path.h"
#include "core/paths.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>
#include <utility>

namespace {
// Every setting's default, written here alone: the definitions below and resetSettings take them.
struct Defaults {
    // migrateBrightness re-seeds these same 100/20/10 values as literals, so a change here belongs
    // there as well.
    int dayPct = 100, duskPct = 20, nightPct = 10;
    int ftgDayPct = 100, ftgDuskPct = 20, ftgNightPct = 10;
    // Metres. The loader holds a file's value to 0..kSpillSizeMaxM.
    int spillSize = 15;
    // A bit mask. The loader keeps only its low three bits.
    int hideFixtures = 0;
    bool suppressScenery = false;
    bool serverOn = true;
    const char* serverHost = kDefaultServerHost;
    int serverPort = 443;
    int barFlush = 1;
    float offY = 0.0f;
    bool ftgHideCard = false, ftgHideOthers = false;
    int ftgAutoAccept = 0;
    bool ftgAutoReconnect = true;
    double ftgSuppressTolM = 25.0;
    // Zero means no put-back limit. putbackRadius maps the file's value to 0 or to 150..3000.
    double takenRadiusM = 0.0;
    bool takenDayHide = true;
    double leadSuppressTolM = 8.0;
    double barPadAlongM = 5.0;
    float edCamSpeed = 8.0f;
    int edAx = -1;         // each slot's
    float edAxCtr = 0.5f;
    bool edAxInv = false;
};
// The one instance that both the definitions below and resetSettings read.
constexpr Defaults kDef{};
}  // namespace

// Each global starts at its default. loadSettings overwrites only the keys the file holds.
int g_dayPct = kDef.dayPct, g_duskPct = kDef.duskPct, g_nightPct = kDef.nightPct;
int g_ftgDayPct = kDef.ftgDayPct, g_ftgDuskPct = kDef.ftgDuskPct, g_ftgNightPct = kDef.ftgNightPct;
int g_spillSize = kDef.spillSize;
// Atomics are the values the network thread reads as well.
std::atomic<int> g_hideFixtures{kDef.hideFixtures};
bool g_suppressScenery = kDef.suppressScenery;
std::atomic<bool> g_serverOn{kDef.serverOn};
std::string g_serverHost = kDef.serverHost;
int g_serverPort = kDef.serverPort;
int g_barFlush = kDef.barFlush;
float g_offY = kDef.offY;
bool g_ftgHideCard = kDef.ftgHideCard, g_ftgHideOthers = kDef.ftgHideOthers;
int g_ftgAutoAccept = kDef.ftgAutoAccept;
bool g_ftgAutoReconnect = kDef.ftgAutoReconnect;
double g_ftgSuppressTolM = kDef.ftgSuppressTolM;
double g_takenRadiusM = kDef.takenRadiusM;
bool g_takenDayHide = kDef.takenDayHide;
double g_leadSuppressTolM = kDef.leadSuppressTolM;
double g_barPadAlongM = kDef.barPadAlongM;
float g_edCamSpeed = kDef.edCamSpeed;
// Three joystick slots; each array is indexed by the same slot.
int g_edAx[3] = {kDef.edAx, kDef.edAx, kDef.edAx};
float g_edAxCtr[3] = {kDef.edAxCtr, kDef.edAxCtr, kDef.edAxCtr};
bool g_edAxInv[3] = {kDef.edAxInv, kDef.edAxInv, kDef.edAxInv};

// Every value comes from kDef except the log level, which takes kDefaultLogLevel from the log
// module.
void resetSettings()
{
    g_dayPct = kDef.dayPct, g_duskPct = kDef.duskPct, g_nightPct = kDef.nightPct;
    g_ftgDayPct = kDef.ftgDayPct, g_ftgDuskPct = kDef.ftgDuskPct, g_ftgNightPct = kDef.ftgNightPct;
    g_spillSize = kDef.spillSize;
    g_hideFixtures = kDef.hideFixtures;
    g_suppressScenery = kDef.suppressScenery;
    g_serverOn = kDef.serverOn;
    g_serverHost = kDef.serverHost;
    g_serverPort = kDef.serverPort;
    g_logLevel = kDefaultLogLevel;
    g_barFlush = kDef.barFlush;
    g_offY = kDef.offY;
    g_ftgHideCard = kDef.ftgHideCard, g_ftgHideOthers = kDef.ftgHideOthers;
    g_ftgAutoAccept = kDef.ftgAutoAccept;
    g_ftgAutoReconnect = kDef.ftgAutoReconnect;
    g_ftgSuppressTolM = kDef.ftgSuppressTolM;
    g_takenRadiusM = kDef.takenRadiusM;
    g_takenDayHide = kDef.takenDayHide;
    g_leadSuppressTolM = kDef.leadSuppressTolM;
    g_barPadAlongM = kDef.barPadAlongM;
    g_edCamSpeed = kDef.edCamSpeed;
    for (int i = 0; i < 3; ++i) {
        g_edAx[i] = kDef.edAx;
        g_edAxCtr[i] = kDef.edAxCtr;
        g_edAxInv[i] = kDef.edAxInv;
    }
}

namespace {
using nlohmann::json;

const char* const kSettingsFile = "settings.json";

// The JSON reader's conversions. Each gives false for a type error: a value of the wrong JSON
// type, or a number the target type cannot hold.
bool asInt(const json& v, int& out)
{
    // Booleans count as integers: true gives 1, false gives 0.
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1 : 0;
        return true;
    }
    // Unsigned is tested before is_number_integer, which nlohmann also reports true for unsigned
    // values. A large uint64 therefore never goes through the signed read.
    if (v.is_number_unsigned()) {
        const std::uint64_t u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<int>::max()))
            return false;
        out = int(u);
        return true;
    }
    if (v.is_number_integer()) {
        const std::int64_t i = v.get<std::int64_t>();
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
            return false;
        out = int(i);
        return true;
    }
    // Floats are truncated toward zero: 2.9 gives 2 and -2.9 gives -2. Values whose truncation
    // lies outside int are refused.
    if (v.is_number_float()) {
        const double t = std::trunc(v.get<double>());
        // The test is written as a negated range so that a NaN, which fails every comparison, is
        // refused too.
        if (!(t >= double(std::numeric_limits<int>::min()) && t <= double(std::numeric_limits<int>::max())))
            return false;
        out = int(t);
        return true;
    }
    return false;
}

bool asDouble(const json& v, double& out)
{
    // Unlike asInt and asFloat, a boolean is a type error here, because nlohmann does not count it
    // as a number.
    if (!v.is_number())
        return false;
    const double d = v.get<double>();
    if (!std::isfinite(d))
        return false;
    out = d;
    return true;
}

bool asFloat(const json& v, float& out)
{
    // Unlike asDouble, a boolean is accepted: 1.0 or 0.0.
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1.0f : 0.0f;
        return true;
    }
    double d = 0;
    // A magnitude above float's largest, such as 1e39, is refused. Smaller values are rounded to
    // the nearest float.
    if (!asDouble(v, d) || std::fabs(d) > double(std::numeric_limits<float>::max()))
        return false;
    out = float(d);
    return true;
}

bool asBool(const json& v, bool& out)
{
    if (!v.is_boolean())
        return false;
    out = v.get<bool>();
    return true;
}

bool asText(const json& v, std::string& out)
{
    if (!v.is_string())
        return false;
    out = v.get<std::string>();
    return true;
}

// The host goes into every address of the service, where a NUL would end it early.
bool asHost(const json& v, std::string& out)
{
    std::string text;
    if (!asText(v, text))
        return false;
    // A refusal is a type error to readKey, so the reading of later keys stops here too.
    if (pathHoldsNul(text)) {
        logAt(LOG_INFO, "settings.json: server_host holds a NUL byte - refused, the reading stops there: " +
                            escapeControl(text));
        return false;
    }
    out = std::move(text);
    return true;
}

// An absent key keeps `into`; a present one is converted into it. False on a type error.
template <typename T>
bool readKey(const json& obj, const char* key, T& into, bool (*conv)(const json&, T&))
{
    // Each conversion writes out only on success, so a refused value also leaves `into` unchanged.
    auto it = obj.find(key);
    return it == obj.end() || conv(*it, into);
}

template <typename T>
bool readAtomic(const json& obj, const char* key, std::atomic<T>& into, bool (*conv)(const json&, T&))
{
    // Starts from the current value so that an absent key stores it back unchanged. This is a
    // separate load and store, not one atomic step.
    T v = into.load();
    if (!readKey(obj, key, v, conv))
        return false;
    into.store(v);
    return true;
}

template <typename T>
T clampTo(T v, T lo, T hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// A value the panel's slider bounds: outside lo..hi it takes the default, with one line. These
// go into the generated light objects (a negative percentage wrote a negative intensity there).
bool bounded(const char* key, int& v, int lo, int hi, int def)
{
    // Always true: an out-of-range value is replaced, not treated as a type error, so reading goes
    // on. A spill_size of 60 becomes 15.
    if (v < lo || v > hi) {
        logAt(LOG_INFO, std::string("settings.json: ") + key + " " + std::to_string(v) + " is outside " +
                            std::to_string(lo) + ".." + std::to_string(hi) + " - the default " + std::to_string(def) +
                            " is used");
        v = def;
    }
    return true;
}

bool readPct(const json& doc, const char* key, int& into, int def)
{
    // The bound applies only to a value read from the file; a value kept from before is not
    // checked again.
    return readKey(doc, key, into, asInt) && (!doc.contains(key) || bounded(key, into, 0, kBrightnessPctMax, def));
}

// `key` when present, else the value already read from `other` when that was present.
bool readPctOr(const json& doc, const char* key, int& into, int def, const char* other, int otherValue)
{
    // otherValue is taken after the plain key was read and bounded, because readBrightness
    // evaluates its && chain left to right. For example, day_pct 80 with no ftg_day_pct gives the
    // FTG day value 80.
    if (doc.contains(key))
        return readPct(doc, key, into, def);
    // With neither key present, `into` keeps its current value.
    if (doc.contains(other))
        into = otherValue;
    return true;
}

// `key` when present, else the integer mean of a and b (a dusk value from day and night).
bool readOrMean(const json& doc, const char* key, int& into, int a, int b, int def)
{
    if (!doc.contains(key)) {
        // The sum is widened to 64 bits before halving, and integer division truncates: day 100
        // and night 15 give a dusk of 57.
        into = int((std::int64_t(a) + std::int64_t(b)) / 2);
        return true;
    }
    return readPct(doc, key, into, def);
}

bool readBrightness(const json& doc)
{
    // Day and night are read before dusk, and the FTG day and night before the FTG dusk, because
    // each dusk is derived from its pair. {"day_pct": 80, "night_pct": 20} gives both dusks 50 and
    // the FTG day and night 80 and 20.
    return readPct(doc, "day_pct", g_dayPct, kDef.dayPct) && readPct(doc, "night_pct", g_nightPct, kDef.nightPct) &&
           readOrMean(doc, "dusk_pct", g_duskPct, g_dayPct, g_nightPct, kDef.duskPct) &&
           readPctOr(doc, "ftg_day_pct", g_ftgDayPct, kDef.ftgDayPct, "day_pct", g_dayPct) &&
           readPctOr(doc, "ftg_night_pct", g_ftgNightPct, kDef.ftgNightPct, "night_pct", g_nightPct) &&
           readOrMean(doc, "ftg_dusk_pct", g_ftgDuskPct, g_ftgDayPct, g_ftgNightPct, kDef.ftgDuskPct) &&
           readKey(doc, "spill_size", g_spillSize, asInt) &&
           (!doc.contains("spill_size") || bounded("spill_size", g_spillSize, 0, kSpillSizeMaxM, kDef.spillSize));
}

// Files written before the 2000 cd scale hold candela-like percentages 50 times too bright.
void migrateBrightness(bool predates)
{
    // Any file without either dusk key lands here, even an empty object, and day or night values
    // it held are discarded. {"day_pct": 80} ends at 100/20/10.
    if (predates) {
        g_dayPct = g_ftgDayPct = 100;
        g_duskPct = g_ftgDuskPct = 20;
        g_nightPct = g_ftgNightPct = 10;
        logAt(LOG_INFO, "settings.json predates the 2000cd brightness scale - re-seeded to 100/20/10% "
                        "(the old percentages were candela on a 50x bigger scale)");
    } else {
        SLM_LOG(LOG_DEBUG, "settings.json brightness kept as written: " + std::to_string(g_dayPct) + "/" +
                                std::to_string(g_duskPct) + "/" + std::to_string(g_nightPct) + "%");
    }
}

bool readHideFixtures(const json& doc)
{
    // The store below runs even when the key is absent, re-storing the current value masked.
    int mask = g_hideFixtures.load();
    auto it = doc.find("hide_fixtures");
    if (it != doc.end()) {
        // true sets all three bits (7).
        if (it->is_boolean())
            mask = it->get<bool>() ? 7 : 0;
        else if (!asInt(*it, mask))
            return false;
    }
    // Only bits 1, 2 and 4 survive: 13 becomes 5, and -1 becomes 7.
    g_hideFixtures.store(mask & 7);
    return true;
}

// Only a JSON integer counts; any other type leaves the setting as it is.
void readAutoAccept(const json& doc)
{
    auto it = doc.find("ftg_autoaccept");
    // is_number_integer also holds for unsigned values. A float, boolean or string is ignored
    // silently instead of stopping the reading.
    if (it == doc.end() || !it->is_number_integer())
        return;
    if (it->is_number_unsigned()) {
        const std::uint64_t u = it->get<std::uint64_t>();
        // Above 2 clamps to 2 and negatives become 0: 5 gives 2 and -3 gives 0.
        g_ftgAutoAccept = u >= 2 ? 2 : int(u);
    } else {
        const std::int64_t i = it->get<std::int64_t>();
        g_ftgAutoAccept = i >= 2 ? 2 : (i == 1 ? 1 : 0);
    }
}

bool readLinkAndLog(const json& doc)
{
    // The keys are read in this order. A type error at one keeps the values read before it.
    if (!readHideFixtures(doc) || !readKey(doc, "suppress_scenery", g_suppressScenery, asBool) ||
        !readAtomic(doc, "server_enabled", g_serverOn, asBool) || !readKey(doc, "server_host", g_serverHost, asHost) ||
        !readKey(doc, "server_port", g_serverPort, asInt) || !readAtomic(doc, "log_level", g_logLevel, asInt))
        return false;
    const int level = g_logLevel.load();
    // Only 0 and 1 are valid log levels; anything else becomes 1.
    if (level < 0 || level > 1)
        g_logLevel.store(1);
    if (!readKey(doc, "bar_flush", g_barFlush, asInt))
        return false;
    // Any non-zero value becomes 1: 5 gives 1.
    g_barFlush = g_barFlush != 0 ? 1 : 0;
    if (!readKey(doc, "offset_up_m", g_offY, asFloat))
        return false;
    // Held to plus or minus 5 metres: 7.5 gives 5.
    g_offY = clampTo(g_offY, -5.0f, 5.0f);
    return true;
}

double putbackRadius(double r)
{
    // Zero, negative, or 3000 m and above mean no limit (0). A positive value below 150 is raised
    // to 150: 100 gives 150, 500 stays 500, and 5000 gives 0.
    if (r <= 0.0 || r >= 3000.0)
        return 0.0;
    return r < 150.0 ? 150.0 : r;
}

bool readFtgAndTolerances(const json& doc)
{
    // Runs first and has no failure path, so it never stops the reading.
    readAutoAccept(doc);
    if (!readKey(doc, "ftg_auto_reconnect", g_ftgAutoReconnect, asBool) ||
        !readKey(doc, "ftg_hide_card", g_ftgHideCard, asBool) || !readKey(doc, "ftg_hide_others", g_ftgHideOthers, asBool) ||
        !readKey(doc, "ftg_suppress_tol_m", g_ftgSuppressTolM, asDouble))
        return false;
    // Held to 5..80 m: 100 gives 80.
    g_ftgSuppressTolM = clampTo(g_ftgSuppressTolM, 5.0, 80.0);
    if (!readKey(doc, "taxi_putback_radius_m", g_takenRadiusM, asDouble))
        return false;
    g_takenRadiusM = putbackRadius(g_takenRadiusM);
    if (!readKey(doc, "putback_day_hide", g_takenDayHide, asBool) ||
        !readKey(doc, "lead_suppress_tol_m", g_leadSuppressTolM, asDouble))
        return false;
    // Held to 2..30 m.
    g_leadSuppressTolM = clampTo(g_leadSuppressTolM, 2.0, 30.0);
    if (!readKey(doc, "bar_pad_along_m", g_barPadAlongM, asDouble))
        return false;
    // Held to 0..30 m.
    g_barPadAlongM = clampTo(g_barPadAlongM, 0.0, 30.0);
    if (!readKey(doc, "ed_cam_speed", g_edCamSpeed, asFloat))
        return false;
    // Held to 1..40: 0.5 gives 1.
    g_edCamSpeed = clampTo(g_edCamSpeed, 1.0f, 40.0f);
    return true;
}

// Each slot takes its members from its element; a member the element lacks takes its default.
bool readCameraAxes(const json& doc)
{
    auto it = doc.find("ed_cam_axes");
    // A missing or non-array value is skipped, not a type error. A shorter array leaves the later
    // slots as they are, and elements after the third are ignored.
    if (it == doc.end() || !it->is_array())
        return true;
    for (std::size_t i = 0; i < 3 && i < it->size(); ++i) {
        const json& e = (*it)[i];
        // A non-object element stops the reading. Slots before it keep their new values.
        if (!e.is_object())
            return false;
        // Each member starts from its default, not from the slot's current value, so {"axis": 2}
        // also resets that slot's centre to 0.5 and invert to false.
        int axis = kDef.edAx;
        if (!readKey(e, "axis", axis, asInt))
            return false;
        // Written member by member, so a type error in centre leaves this slot's new axis already
        // stored.
        g_edAx[i] = axis;
        float centre = kDef.edAxCtr;
        if (!readKey(e, "centre", centre, asFloat))
            return false;
        g_edAxCtr[i] = centre;
        bool invert = kDef.edAxInv;
        if (!readKey(e, "invert", invert, asBool))
            return false;
        g_edAxInv[i] = invert;
    }
    return true;
}

// Reads the keys in their fixed order and stops at the first type error: the keys read before it
// keep their new values, the rest their current ones.
void readSettings(const json& doc)
{
    // Decided before any key is read, from the presence of the dusk keys alone.
    const bool predates = !doc.contains("dusk_pct") && !doc.contains("ftg_dusk_pct");
    // A brightness type error also skips the migration.
    if (!readBrightness(doc))
        return;
    migrateBrightness(predates);
    // readCameraAxes is last, so its result needs no check.
    if (readLinkAndLog(doc) && readFtgAndTolerances(doc))
        readCameraAxes(doc);
}

std::string settingsPath()
{
    // Built from pluginDir(), so only on the main thread.
    return pluginDir() + "/resources/" + kSettingsFile;
}

std::string numberText(double v)
{
    std::ostringstream os;
    // The classic locale always writes '.' as the decimal point, which JSON requires. The default
    // precision keeps six significant digits, so 8.123456789 is written 8.12346.
    os.imbue(std::locale::classic());
    os << v;
    return os.str();
}

const char* boolText(bool b)
{
    return b ? "true" : "false";
}

std::string cameraAxesText()
{
    std::string s = "[";
    // All three slots are always written, so a later load fills each slot.
    for (int i = 0; i < 3; ++i) {
        if (i)
            s += ", ";
        s += "{\"axis\": " + std::to_string(g_edAx[i]) + ", \"centre\": " + numberText(g_edAxCtr[i]) +
             ", \"invert\": " + boolText(g_edAxInv[i]) + "}";
    }
    return s + "]";
}
}  // namespace

void loadSettings()
{
    const std::string path = settingsPath();
    // A save cut short between writing its temporary file and the rename left it; the file itself
    // is whole.
    removeFile(path + ftg::kTmpSuffix);
    // A missing or unopenable file returns here; every setting keeps its current value.
    std::FILE* f = openFile(path, "rb");
    if (!f)
        return;
    // Read one byte past the bound, so that a file that grew past it since is refused as well.
    std::string text;
    char buf[4096];
    // fread also returns 0 on a read error, so the text is then whatever arrived before the error.
    // Chunks of 4096 bytes can carry the text up to that much past the bound before the check
    // below.
    for (std::size_t got; text.size() <= kSettingsMaxBytes && (got = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, got);
    std::fclose(f);
    if (text.size() > kSettingsMaxBytes) {
        logAt(LOG_INFO, "settings.json is larger than " + std::to_string(kSettingsMaxBytes) +
                            " bytes - not read, every setting keeps its default");
        return;
    }
    // Nested too deep counts as a parse error: the load stops before the first key.
    if (!jsonShapeRefusal(text, kSettingsMaxDepth, kSettingsMaxBytes).empty())
        return;
    // With no callback and exceptions off, malformed text gives a discarded value instead of
    // throwing.
    const json doc = json::parse(text, nullptr, false);
    // A top-level array, number or string is ignored as well.
    if (doc.is_discarded() || !doc.is_object())
        return;
    readSettings(doc);
}

namespace {
std::string settingsText()
{
    // Each value is already JSON literal text. server_host goes through nlohmann's dump for
    // quoting and escaping, with invalid UTF-8 replaced instead of throwing. The array order is
    // the key order of the written file.
    const std::pair<const char*, std::string> entries[] = {
        {"day_pct", std::to_string(g_dayPct)},
        {"dusk_pct", std::to_string(g_duskPct)},
        {"night_pct", std::to_string(g_nightPct)},
        {"ftg_day_pct", std::to_string(g_ftgDayPct)},
        {"ftg_dusk_pct", std::to_string(g_ftgDuskPct)},
        {"ftg_night_pct", std::to_string(g_ftgNightPct)},
        {"spill_size", std::to_string(g_spillSize)},
        {"hide_fixtures", std::to_string(g_hideFixtures.load())},
        {"suppress_scenery", boolText(g_suppressScenery)},
        {"server_enabled", boolText(g_serverOn.load())},
        {"server_host", json(g_serverHost).dump(-1, ' ', false, json::error_handler_t::replace)},
        {"server_port", std::to_string(g_serverPort)},
        {"log_level", std::to_string(g_logLevel.load())},
        {"bar_flush", std::to_string(g_barFlush)},
        {"offset_up_m", numberText(g_offY)},
        {"ftg_hide_card", boolText(g_ftgHideCard)},
        {"ftg_hide_others", boolText(g_ftgHideOthers)},
        {"ftg_autoaccept", std::to_string(g_ftgAutoAccept)},
        {"ftg_auto_reconnect", boolText(g_ftgAutoReconnect)},
        {"ftg_suppress_tol_m", numberText(g_ftgSuppressTolM)},
        {"taxi_putback_radius_m", numberText(g_takenRadiusM)},
        {"putback_day_hide", boolText(g_takenDayHide)},
        {"lead_suppress_tol_m", numberText(g_leadSuppressTolM)},
        {"bar_pad_along_m", numberText(g_barPadAlongM)},
        {"ed_cam_speed", numberText(g_edCamSpeed)},
        {"ed_cam_axes", cameraAxesText()},
    };
    // One key per line with a two-space indent, commas between entries and a final newline.
    std::string text = "{\n";
    bool first = true;
    for (const auto& e : entries) {
        if (!first)
            text += ",\n";
        first = false;
        text += std::string("  \"") + e.first + "\": " + e.second;
    }
    return text + "\n}\n";
}
}  // namespace

void saveSettings()
{
    // through a temporary file flushed to disk and moved over the old one: a crash or a full disk
    // never leaves a half-written file
    if (!ftg::writeFileReplacing(settingsPath(), settingsText())) {
        // The old file is kept. lastFileFault names the step that failed.
        logAt(LOG_INFO, "could not save settings.json (" + ftg::lastFileFault().text + ")");
        return;
    }
    SLM_LOG(LOG_DEBUG, "saved settings.json");
}
