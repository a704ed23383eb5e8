// The scenery pack serving an airport, its publisher key and choice, the short scan thread and
// the publisher map kept in resources/publishers.json.
#include "net/publishers.h"

#include "core/json_shape.h"
#include "core/log.h"
#include "core/net_dirty.h"
#include "core/paths.h"
#include "core/sim_state.h"
#include "core/thread_name.h"
#include "scenery/apt_file.h"
#include "scenery/durable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <exception>

std::mutex g_sceneryMtx;
std::map<std::string, std::string> g_publisherMap;
std::string g_sceneryIcao, g_scenerySig, g_scenerypublisher, g_publisherKey;
std::vector<std::string> g_knownPublishers;
std::atomic<bool> g_needPublishersFetch{false};
std::atomic<bool> g_pubDirty{false};
std::atomic<bool> g_sceneryScanBusy{false};
std::string g_sceneryPack, g_sceneryPackIcao;
std::thread g_sceneryScanThread;

namespace {
constexpr const char* kAptSuffix = "/Earth nav data/apt.dat";
constexpr std::size_t kScanPackMax = 48;

// Airports filed in packs under the code they had before.
struct LegacyCode {
    const char* current;
    const char* legacy;
};
const LegacyCode kLegacy[] = {
    {"OKKK", "OKBK"}, {"UZSB", "UTSB"}, {"UZFK", "UTFK"}, {"UZFA", "UTFA"}, {"UZSK", "UTSK"},
    {"UZNM", "UTNM"}, {"UZFN", "UTFN"}, {"UZSL", "UTSL"}, {"UZSA", "UTSA"}, {"UZNN", "UTNN"},
    {"UZSS", "UTSS"}, {"UZSH", "UTSH"}, {"UZNT", "UTNT"}, {"UZST", "UTST"}, {"UZSM", "UTSM"},
    {"UZNU", "UTNU"}, {"UZSU", "UTSU"}, {"UZSN", "UTSN"}, {"UZTT", "UTTT"}, {"UZFF", "UTFF"},
    {"UZSO", "UTSO"}, {"UZSR", "UTSR"}, {"UZTC", "UTTC"},
};

const char* legacyCodeOf(const std::string& icao)
{
    for (const LegacyCode& c : kLegacy)
        if (icao == c.current)
            return c.legacy;
    return nullptr;
}

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The pack folder of an apt.dat path, or "" for the global airports (globalMarker found in the
// path) and for paths without the pack suffix.
std::string packOfAptDat(const std::string& path, const char* globalMarker)
{
    const std::string suffix = kAptSuffix;
    if (path.size() <= suffix.size() || !endsWith(path, suffix) || path.find(globalMarker) != std::string::npos)
        return std::string();
    return ftg::packNameOf(path);
}

// The file's JSON; discarded when it is missing, unreadable (a directory) or broken.
// A map of some thousand packs is a few hundred kilobytes; past these bounds the file is no map of
// ours, and reading or parsing it would cost the start memory and time for nothing.
constexpr std::size_t kPublishersMaxBytes = 4u << 20;
constexpr int kPublishersMaxDepth = 64;

// unreadable (when given) says why a file that exists cannot be read; empty when it reads or is missing.
nlohmann::json readJsonFile(const std::string& path, std::string* unreadable = nullptr)
{
    const nlohmann::json none(nlohmann::json::value_t::discarded);
    if (unreadable)
        unreadable->clear();
    std::int64_t size = 0, mtime = 0;
    if (ftg::fileStat(path, size, mtime) && size > static_cast<std::int64_t>(kPublishersMaxBytes)) {
        logAt(LOG_INFO, "publishers.json is larger than " + std::to_string(kPublishersMaxBytes) + " bytes - skipped");
        if (unreadable)
            *unreadable = "larger than " + std::to_string(kPublishersMaxBytes) + " bytes";
        return none;
    }
    std::string text;
    if (!ftg::readSmallFile(path, text, kPublishersMaxBytes)) {
        if (unreadable && errno != ENOENT)
            *unreadable = ftg::lastFileFault().reason.empty() ? "unreadable" : ftg::lastFileFault().reason;
        return none;
    }
    if (const std::string why = jsonShapeRefusal(text, kPublishersMaxDepth, kPublishersMaxBytes); !why.empty()) {
        logAt(LOG_INFO, "publishers.json is " + why + " - skipped");
        if (unreadable)
            *unreadable = why;
        return none;
    }
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (unreadable && (doc.is_discarded() || !doc.is_object()) && !text.empty())
        *unreadable = doc.is_discarded() ? "not JSON" : "no JSON object";
    return doc;
}

// Clears the scan's busy flag on every way out of the scan thread.
struct ScanBusyGuard {
    ~ScanBusyGuard() { g_sceneryScanBusy.store(false); }
};
}  // namespace

void resetPublishers()
{
    g_needPublishersFetch.store(false);
    g_pubDirty.store(false);
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        g_publisherMap.clear();
        g_sceneryIcao.clear();
        g_scenerySig.clear();
        g_scenerypublisher.clear();
        g_publisherKey.clear();
        g_knownPublishers.clear();
    }
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_sceneryPack.clear();
    g_sceneryPackIcao.clear();
}

void readPublishersFile(const std::string& path)
{
    nlohmann::json doc = readJsonFile(path);
    if (doc.is_discarded() || !doc.is_object())
        return;
    std::lock_guard<std::mutex> lk(g_sceneryMtx);
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (it.value().is_string())
            g_publisherMap[it.key()] = it.value().get<std::string>();
    }
}

std::string packFolderFor(const std::string& root, const std::string& icao)
{
    std::string path = ftg::activeAptDatFor(root, icao);
    std::replace(path.begin(), path.end(), '\\', '/');
    return packOfAptDat(path, "/Global Scenery/");
}

void detectScenery(const std::string& icao)
{
    if (icao.empty())
        return;
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        if (g_sceneryIcao == icao)
            return;
    }
    const std::string& root = g_sysDirNet;  // read once at start on the main thread
    std::string sig = packFolderFor(root, icao);
    if (sig.empty())
        if (const char* legacy = legacyCodeOf(icao))
            sig = packFolderFor(root, legacy);
    const std::string key = sig.empty() ? "@" + normLower(icao) : normLower(sig);
    std::string publisher;
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        auto it = g_publisherMap.find(key);
        if (it != g_publisherMap.end())
            publisher = it->second;
    }
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        g_sceneryIcao = icao;
        g_scenerySig = sig;
        g_scenerypublisher = publisher;
        g_publisherKey = key;
        g_knownPublishers.clear();
    }
    g_needPublishersFetch.store(true);
    if (!sig.empty())
        logAt(LOG_INFO, "scenery [" + icao + "]: CUSTOM \"" + sig + "\" publisher=\"" + publisher + "\"");
    else
        logAt(LOG_INFO, "scenery [" + icao + "]: default (publisher=\"" + publisher + "\")");
}

std::string publisherForIcao(const std::string& icao)
{
    std::lock_guard<std::mutex> lk(g_sceneryMtx);
    return icao == g_sceneryIcao ? g_scenerypublisher : std::string();
}

std::string derivePublisher(const std::string& packName)
{
    std::string head = packName.substr(0, packName.find(" - "));
    while (!head.empty() && head.back() == ' ')
        head.pop_back();
    return head.empty() ? packName : head;
}

void savePublishersTo(const std::string& path)
{
    std::string unreadable;
    nlohmann::json doc = readJsonFile(path, &unreadable);
    if (!unreadable.empty()) {
        // Nothing is ever removed from the map: a file that exists and does not read may hold
        // members this save would lose.
        logAt(LOG_INFO, "publishers.json cannot be read (" + unreadable + ") - not saved over, nothing of it is lost");
        return;
    }
    if (doc.is_discarded() || !doc.is_object())
        doc = nlohmann::json::object();
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (!it.value().is_string() || g_publisherMap.count(it.key()))
                continue;
            g_publisherMap[it.key()] = it.value().get<std::string>();
            if (it.key() == g_publisherKey)
                g_scenerypublisher = it.value().get<std::string>();
        }
        for (const auto& e : g_publisherMap)
            doc[e.first] = e.second;
    }
    // a failed write or rename keeps the old file and removes the temporary one
    if (!ftg::writeFileReplacing(path, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)))
        logAt(LOG_INFO, "could not save publishers.json (" + ftg::lastFileFault().text + ")");
}

void savePublishers()
{
    savePublishersTo(pluginDir() + "/resources/publishers.json");
}

void sceneryScanBody(const std::string& root, const std::string& icao)
{
    ScanBusyGuard busy;
    std::string pack;
    try {
        pack = packOfAptDat(ftg::activeAptDatFor(root, icao), "Global Scenery/");
        if (pack.size() > kScanPackMax)
            pack.resize(kScanPackMax);
    } catch (const std::exception& e) {
        logAt(LOG_INFO, std::string("scenery pack scan failed: ") + e.what());
    } catch (...) {
        logAt(LOG_INFO, "scenery pack scan failed");
    }
    std::lock_guard<std::mutex> lk(g_netMtx);
    g_sceneryPack = pack;
    g_sceneryPackIcao = icao;
}

bool startSceneryScan(const std::string& root, const std::string& icao)
{
    if (g_sceneryScanBusy.exchange(true))
        return false;
    joinSceneryScan();  // the previous scan has finished: collect its thread
    try {
        g_sceneryScanThread = std::thread([root, icao] {
            nameThisThread("Stoplume-scan");
            sceneryScanBody(root, icao);
        });
    } catch (const std::exception& e) {
        g_sceneryScanBusy.store(false);
        logAt(LOG_INFO, std::string("scenery pack scan could not start: ") + e.what());
        return false;
    }
    return true;
}

void joinSceneryScan()
{
    if (g_sceneryScanThread.joinable())
        g_sceneryScanThread.join();
}
