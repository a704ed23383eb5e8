// The bridge's status file is outside input: read bounded, parsed without throwing, its texts only
// ever logged (cleaned), never used to name a file. The marker paths are built from the folder and
// the cleaned aircraft type alone.
#include "ftg/xpilot_bridge.h"

#include "core/native_path.h"
#include "core/paths.h"
#include "net/records.h"
#include "scenery/durable.h"

#include <XPLMDataAccess.h>
#include <nlohmann/json.hpp>

#include <cstdio>

using nlohmann::json;

std::time_t g_reloadMarkAt = 0;
std::string g_reloadMarkPath;

namespace {
XPLMDataRef s_drAcfIcao = nullptr;
bool s_acfLookedUp = false;

// The status file as last read, kept while it stays unchanged: the panel and the card ask every
// frame while they show the bridge's state.
struct StatusKept {
    bool have = false;
    std::string path;
    ftg::FileStamp stamp;
    json doc;
};
StatusKept s_status;

// The whole status file as an object; a discarded value when it is missing, too big, not JSON or
// not an object.
json readStatus(const std::string& path)
{
    std::FILE* f = ftg::g_fileOps.open(path.c_str(), "rb");
    if (!f)
        return json(json::value_t::discarded);
    std::string text;
    char buf[4096];
    bool ok = true;
    for (;;) {
        const long long got = ftg::g_fileOps.read(f, buf, sizeof buf);
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(got));
        if (text.size() > kBridgeStatusMaxBytes) {
            ok = false;
            break;
        }
    }
    ftg::g_fileOps.close(f);
    if (!ok)
        return json(json::value_t::discarded);
    json doc = json::parse(text, nullptr, false);
    if (!doc.is_object())
        return json(json::value_t::discarded);
    return doc;
}

const json& statusDoc()
{
    static const json none(json::value_t::discarded);
    const std::string dir = slmAppDataDir();
    if (dir.empty())
        return none;
    const std::string path = dir + "/" + kBridgeStatusFile;
    const ftg::FileStamp now = ftg::fileStampNow(path);
    StatusKept& k = s_status;
    if (k.have && k.path == path && ftg::unchangedSince(k.stamp, now))
        return k.doc;
    k.have = true;
    k.path = path;
    k.stamp = now;
    k.doc = now.exists ? readStatus(path) : none;
    return k.doc;
}

// A text member for the log: the default when absent; false when of another type. Control bytes
// become '?' so that the bridge cannot forge log lines, and the length is bounded.
bool textMember(const json& doc, const char* key, const std::string& def, std::string& out)
{
    const auto it = doc.find(key);
    if (it == doc.end()) {
        out = def;
        return true;
    }
    if (!it->is_string())
        return false;
    const std::string& raw = it->get_ref<const std::string&>();
    out.clear();
    for (std::size_t i = 0; i < raw.size() && out.size() < kBridgeTextMax; ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        out += (c < 0x20 || c == 0x7f) ? '?' : raw[i];
    }
    return true;
}

bool boolMember(const json& doc, const char* key, bool& out)
{
    const auto it = doc.find(key);
    if (it == doc.end()) {
        out = false;
        return true;
    }
    if (!it->is_boolean())
        return false;
    out = it->get<bool>();
    return true;
}

void removeIfThere(const std::string& path)
{
    removeFile(path);
}

// Writes text to path through path + ".stoplume-tmp" and a rename in the same folder. No flush to
// the disk: the markers live for minutes and the write must not hold up the frame.
bool writeMarker(const std::string& path, const std::string& text)
{
    const std::string tmp = path + ftg::kTmpSuffix;
    std::FILE* f = ftg::g_fileOps.open(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = text.empty() || ftg::g_fileOps.write(f, text.data(), text.size());
    if (!ftg::g_fileOps.close(f))
        ok = false;
    if (ok && ftg::replaceFile(tmp, path))
        return true;
    removeIfThere(tmp);
    return false;
}
}  // namespace

bool xpilotBridgeAlive(bool* canReconnect)
{
    const json& doc = statusDoc();
    if (doc.is_discarded())
        return false;
    long long ts = 0;
    if (const auto it = doc.find("ts"); it != doc.end()) {
        if (!it->is_number())
            return false;
        ts = whole64Of(*it);
    }
    bool can = false;
    if (!boolMember(doc, "canReconnect", can) || ts <= 0)
        return false;
    if (canReconnect)
        *canReconnect = can;
    return true;
}

std::string xpilotBridgeReport()
{
    const json& doc = statusDoc();
    if (doc.is_discarded())
        return std::string();
    std::string callsign, type, io, last;
    bool connected = false;
    if (!textMember(doc, "callsign", "-", callsign) || !textMember(doc, "type", "-", type) ||
        !boolMember(doc, "connected", connected) || !textMember(doc, "io", "", io) ||
        !textMember(doc, "lastResult", "", last))
        return std::string();
    std::string r = "callsign=" + callsign + " type=" + type + " connected=" + (connected ? "yes" : "no");
    if (!io.empty())
        r += " io=" + io;
    if (!last.empty())
        r += " last=\"" + last + "\"";
    return r;
}

void clearReloadMark()
{
    const std::string dir = slmAppDataDir();
    if (!dir.empty())
        removeIfThere(dir + "/" + kGoAheadFile);
    if (!g_reloadMarkPath.empty())
        removeIfThere(g_reloadMarkPath);
    g_reloadMarkPath.clear();
    g_reloadMarkAt = 0;
}

bool writeGoAhead(const std::string& type, std::time_t now)
{
    const std::string dir = slmAppDataDir();
    if (dir.empty() || type.empty())
        return false;
    const std::string typed = dir + "/" + kGoAheadTypedPrefix + type + ".json";
    if (!writeMarker(typed, std::string()))
        return false;
    writeMarker(dir + "/" + kGoAheadFile, type);
    g_reloadMarkPath = typed;
    g_reloadMarkAt = now;
    return true;
}

std::string aircraftTypeOf(const char* bytes, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n && bytes[i] != 0 && out.size() < 8; ++i) {
        const char c = bytes[i];
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += c;
        else if (c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string aircraftType()
{
    if (!s_acfLookedUp) {
        s_acfLookedUp = true;
        s_drAcfIcao = XPLMFindDataRef("sim/aircraft/view/acf_ICAO");
    }
    if (!s_drAcfIcao)
        return std::string();
    char buf[64] = {};
    XPLMGetDatab(s_drAcfIcao, buf, 0, 63);
    return aircraftTypeOf(buf, sizeof buf);
}

void resetBridgeExchange()
{
    g_reloadMarkAt = 0;
    g_reloadMarkPath.clear();
    s_drAcfIcao = nullptr;
    s_acfLookedUp = false;
    s_status = StatusKept{};
}
