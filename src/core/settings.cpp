// The settings: program-wide values with their defaults, the loader of settings.json and its writer.
#include "core/settings.h"

#include "core/log.h"
#include "core/paths.h"

#include <nlohmann/json.hpp>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <utility>

int g_dayPct = 100, g_duskPct = 20, g_nightPct = 10;
int g_ftgDayPct = 100, g_ftgDuskPct = 20, g_ftgNightPct = 10;
int g_spillSize = 15;
std::atomic<int> g_hideFixtures{0};
bool g_suppressScenery = false;
std::atomic<bool> g_serverOn{true};
std::string g_serverHost = kDefaultServerHost;
int g_serverPort = 443;
int g_barFlush = 1;
float g_offY = 0.0f;
bool g_ftgHideCard = false, g_ftgHideOthers = false;
int g_ftgAutoAccept = 0;
bool g_ftgAutoReconnect = true;
double g_ftgSuppressTolM = 25.0;
double g_takenRadiusM = 0.0;
bool g_takenDayHide = true;
double g_leadSuppressTolM = 8.0;
double g_barPadAlongM = 5.0;
float g_edCamSpeed = 8.0f;
int g_edAx[3] = {-1, -1, -1};
float g_edAxCtr[3] = {0.5f, 0.5f, 0.5f};
bool g_edAxInv[3] = {false, false, false};

namespace {
using nlohmann::json;

const char* const kSettingsFile = "settings.json";

// The JSON reader's conversions. Each gives false for a type error: a value of the wrong JSON
// type, or a number the target type cannot hold.
bool asInt(const json& v, int& out)
{
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1 : 0;
        return true;
    }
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
    if (v.is_number_float()) {
        const double t = std::trunc(v.get<double>());
        if (!(t >= double(std::numeric_limits<int>::min()) && t <= double(std::numeric_limits<int>::max())))
            return false;
        out = int(t);
        return true;
    }
    return false;
}

bool asDouble(const json& v, double& out)
{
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
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1.0f : 0.0f;
        return true;
    }
    double d = 0;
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

// An absent key keeps `into`; a present one is converted into it. False on a type error.
template <typename T>
bool readKey(const json& obj, const char* key, T& into, bool (*conv)(const json&, T&))
{
    auto it = obj.find(key);
    return it == obj.end() || conv(*it, into);
}

template <typename T>
bool readAtomic(const json& obj, const char* key, std::atomic<T>& into, bool (*conv)(const json&, T&))
{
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

// `key` when present, else the integer mean of a and b (a dusk value from day and night).
bool readOrMean(const json& doc, const char* key, int& into, int a, int b)
{
    if (!doc.contains(key)) {
        into = int((std::int64_t(a) + std::int64_t(b)) / 2);
        return true;
    }
    return readKey(doc, key, into, asInt);
}

bool readBrightness(const json& doc)
{
    return readKey(doc, "day_pct", g_dayPct, asInt) && readKey(doc, "night_pct", g_nightPct, asInt) &&
           readOrMean(doc, "dusk_pct", g_duskPct, g_dayPct, g_nightPct) &&
           readKey(doc, doc.contains("ftg_day_pct") ? "ftg_day_pct" : "day_pct", g_ftgDayPct, asInt) &&
           readKey(doc, doc.contains("ftg_night_pct") ? "ftg_night_pct" : "night_pct", g_ftgNightPct, asInt) &&
           readOrMean(doc, "ftg_dusk_pct", g_ftgDuskPct, g_ftgDayPct, g_ftgNightPct) &&
           readKey(doc, "spill_size", g_spillSize, asInt);
}

// Files written before the 2000 cd scale hold candela-like percentages 50 times too bright.
void migrateBrightness(bool predates)
{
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
    int mask = g_hideFixtures.load();
    auto it = doc.find("hide_fixtures");
    if (it != doc.end()) {
        if (it->is_boolean())
            mask = it->get<bool>() ? 7 : 0;
        else if (!asInt(*it, mask))
            return false;
    }
    g_hideFixtures.store(mask & 7);
    return true;
}

// Only a JSON integer counts; any other type leaves the setting as it is.
void readAutoAccept(const json& doc)
{
    auto it = doc.find("ftg_autoaccept");
    if (it == doc.end() || !it->is_number_integer())
        return;
    if (it->is_number_unsigned()) {
        const std::uint64_t u = it->get<std::uint64_t>();
        g_ftgAutoAccept = u >= 2 ? 2 : int(u);
    } else {
        const std::int64_t i = it->get<std::int64_t>();
        g_ftgAutoAccept = i >= 2 ? 2 : (i == 1 ? 1 : 0);
    }
}

bool readLinkAndLog(const json& doc)
{
    if (!readHideFixtures(doc) || !readKey(doc, "suppress_scenery", g_suppressScenery, asBool) ||
        !readAtomic(doc, "server_enabled", g_serverOn, asBool) || !readKey(doc, "server_host", g_serverHost, asText) ||
        !readKey(doc, "server_port", g_serverPort, asInt) || !readAtomic(doc, "log_level", g_logLevel, asInt))
        return false;
    const int level = g_logLevel.load();
    if (level < 0 || level > 1)
        g_logLevel.store(1);
    if (!readKey(doc, "bar_flush", g_barFlush, asInt))
        return false;
    g_barFlush = g_barFlush != 0 ? 1 : 0;
    if (!readKey(doc, "offset_up_m", g_offY, asFloat))
        return false;
    g_offY = clampTo(g_offY, -5.0f, 5.0f);
    return true;
}

double putbackRadius(double r)
{
    if (r <= 0.0 || r >= 3000.0)
        return 0.0;
    return r < 150.0 ? 150.0 : r;
}

bool readFtgAndTolerances(const json& doc)
{
    readAutoAccept(doc);
    if (!readKey(doc, "ftg_auto_reconnect", g_ftgAutoReconnect, asBool) ||
        !readKey(doc, "ftg_hide_card", g_ftgHideCard, asBool) || !readKey(doc, "ftg_hide_others", g_ftgHideOthers, asBool) ||
        !readKey(doc, "ftg_suppress_tol_m", g_ftgSuppressTolM, asDouble))
        return false;
    g_ftgSuppressTolM = clampTo(g_ftgSuppressTolM, 5.0, 80.0);
    if (!readKey(doc, "taxi_putback_radius_m", g_takenRadiusM, asDouble))
        return false;
    g_takenRadiusM = putbackRadius(g_takenRadiusM);
    if (!readKey(doc, "putback_day_hide", g_takenDayHide, asBool) ||
        !readKey(doc, "lead_suppress_tol_m", g_leadSuppressTolM, asDouble))
        return false;
    g_leadSuppressTolM = clampTo(g_leadSuppressTolM, 2.0, 30.0);
    if (!readKey(doc, "bar_pad_along_m", g_barPadAlongM, asDouble))
        return false;
    g_barPadAlongM = clampTo(g_barPadAlongM, 0.0, 30.0);
    if (!readKey(doc, "ed_cam_speed", g_edCamSpeed, asFloat))
        return false;
    g_edCamSpeed = clampTo(g_edCamSpeed, 1.0f, 40.0f);
    return true;
}

// Each slot takes its members from its element; a member the element lacks takes its default.
bool readCameraAxes(const json& doc)
{
    auto it = doc.find("ed_cam_axes");
    if (it == doc.end() || !it->is_array())
        return true;
    for (std::size_t i = 0; i < 3 && i < it->size(); ++i) {
        const json& e = (*it)[i];
        if (!e.is_object())
            return false;
        int axis = -1;
        if (!readKey(e, "axis", axis, asInt))
            return false;
        g_edAx[i] = axis;
        float centre = 0.5f;
        if (!readKey(e, "centre", centre, asFloat))
            return false;
        g_edAxCtr[i] = centre;
        bool invert = false;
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
    const bool predates = !doc.contains("dusk_pct") && !doc.contains("ftg_dusk_pct");
    if (!readBrightness(doc))
        return;
    migrateBrightness(predates);
    if (readLinkAndLog(doc) && readFtgAndTolerances(doc))
        readCameraAxes(doc);
}

std::string settingsPath()
{
    return pluginDir() + "/resources/" + kSettingsFile;
}

std::string numberText(double v)
{
    std::ostringstream os;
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
    for (int i = 0; i < 3; ++i) {
        if (i)
            s += ", ";
        s += "{\"axis\": " + std::to_string(g_edAx[i]) + ", \"centre\": " + numberText(g_edAxCtr[i]) +
             ", \"invert\": " + boolText(g_edAxInv[i]) + "}";
    }
    return s + "]";
}

// Writes text to path through a temporary file beside it that is flushed to disk and renamed over
// the target, so that a crash or a full disk never leaves a half-written file.
bool replaceFile(const std::string& path, const std::string& text)
{
    const std::string tmp = path + ".stoplume-tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
#if defined(_WIN32)
    ok = _commit(_fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    // the C library's rename does not replace an existing file on Windows
    if (ok && MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
#else
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(tmp.c_str(), path.c_str()) == 0)
        return true;
#endif
    std::remove(tmp.c_str());
    return false;
}
}  // namespace

void resetSettings()
{
    g_dayPct = 100, g_duskPct = 20, g_nightPct = 10;
    g_ftgDayPct = 100, g_ftgDuskPct = 20, g_ftgNightPct = 10;
    g_spillSize = 15;
    g_hideFixtures.store(0);
    g_suppressScenery = false;
    g_serverOn.store(true);
    g_serverHost = kDefaultServerHost;
    g_serverPort = 443;
    g_logLevel.store(LOG_INFO);
    g_barFlush = 1;
    g_offY = 0.0f;
    g_ftgHideCard = g_ftgHideOthers = false;
    g_ftgAutoAccept = 0;
    g_ftgAutoReconnect = true;
    g_ftgSuppressTolM = 25.0;
    g_takenRadiusM = 0.0;
    g_takenDayHide = true;
    g_leadSuppressTolM = 8.0;
    g_barPadAlongM = 5.0;
    g_edCamSpeed = 8.0f;
    for (int i = 0; i < 3; ++i) {
        g_edAx[i] = -1;
        g_edAxCtr[i] = 0.5f;
        g_edAxInv[i] = false;
    }
}

void loadSettings()
{
    std::ifstream in(settingsPath(), std::ios::binary);
    if (!in)
        return;
    const json doc = json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return;
    readSettings(doc);
}

namespace {
std::string settingsText()
{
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
    if (!replaceFile(settingsPath(), settingsText())) {
        logAt(LOG_INFO, "could not save settings.json");
        return;
    }
    SLM_LOG(LOG_DEBUG, "saved settings.json");
}
