// The light strings of the current airport: the loader of the scan's file, the one sort order, the
// switch between local and server strings, and the id index.
#include "ftg/strings.h"

#include "core/clock.h"
#include "core/file_ops.h"
#include "core/geo.h"
#include "core/log.h"
#include "core/native_path.h"
#include "core/net_dirty.h"
#include "core/paths.h"
#include "core/thread_name.h"
#include "ftg/greens.h"
#include "net/slots.h"
#include "scenery/surgery.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <thread>
#include <utility>

using nlohmann::json;

std::vector<FtgLightStr> g_ftgStrs;
std::string g_ftgStrsIcao;
bool g_ftgStrsSrv = false;
std::string g_ftgStrsRev;
bool g_ftgStrsBaseFrame = false;
int g_ftgStrsGen = 1;
std::atomic<bool> g_ftgStrsDirty{false};
bool g_ftgStrsLoading = false;

namespace {
// The scan writes a few hundred kilobytes for the largest airports; a bigger file is not read, so
// that its parse cannot stall a frame.
constexpr std::size_t kMaxFileBytes = 8u << 20;
constexpr std::time_t kNoPubWaitSec = 60;

// The id index and what it was built from.
std::map<int, FtgLightStr*> s_byId;
int s_byIdGen = 0;
const FtgLightStr* s_byIdData = nullptr;
std::size_t s_byIdSize = 0;

enum class Read { Ok, Missing, TooBig };

// The thread's stop flag (ftg::watchStop), once up, ends the read early (as a missing file).
Read readBounded(const std::string& path, std::string& out)
{
    out.clear();
    std::FILE* f = ftg::g_fileOps.open(path.c_str(), "rb");
    if (!f)
        return Read::Missing;
    char buf[65536];
    long long got;
    bool failed = false;
    while ((got = ftg::readUnlessStopped(f, buf, sizeof buf)) != 0) {
        if (got < 0) {
            failed = true;
            break;
        }
        out.append(buf, std::size_t(got));
        if (out.size() > kMaxFileBytes)
            break;
    }
    ftg::g_fileOps.close(f);
    if (out.size() > kMaxFileBytes)
        return Read::TooBig;
    return failed ? Read::Missing : Read::Ok;
}

std::string idList(const std::vector<int>& ids)
{
    std::string out;
    for (std::size_t i = 0; i < ids.size() && i < 10; ++i)
        out += (i ? ", " : "") + std::to_string(ids[i]);
    if (ids.size() > 10)
        out += ", ...";
    return out;
}

// One "strings" entry into s; false on a JSON fault. offEarth is set when a point is not on the earth.
bool entryOf(const json& e, FtgLightStr& s, bool& offEarth)
{
    if (!e.is_object())
        return false;
    if (auto it = e.find("alt"); it != e.end()) {
        if (!it->is_boolean())
            return false;
        s.alt = it->get<bool>();
    }
    if (auto it = e.find("name"); it != e.end()) {
        if (!it->is_string())
            return false;
        s.name = it->get<std::string>();
    }
    auto pts = e.find("pts");
    if (pts == e.end() || !pts->is_array())
        return true;
    for (const json& p : *pts) {
        if (!p.is_array() || p.size() < 2)
            continue;
        if (!p[0].is_number() || !p[1].is_number())
            return false;
        const double lat = p[0].get<double>(), lon = p[1].get<double>();
        if (!onEarth(lat, lon))
            offEarth = true;
        if (s.pts.size() <= kFtgMaxStrPts)
            s.pts.push_back({lat, lon});
    }
    return true;
}

FtgLightStr fromNet(NetFtgStr&& n)
{
    FtgLightStr s;
    s.name = std::move(n.name);
    s.pts = std::move(n.pts);
    s.id = n.id;
    return s;
}
}  // namespace

bool ftgStrBefore(const FtgLightStr& a, const FtgLightStr& b)
{
    if (a.name.empty() != b.name.empty())
        return !a.name.empty();
    if (a.name != b.name)
        return a.name < b.name;  // byte-wise, unsigned, a prefix before its extensions
    return a.pts.size() > b.pts.size();
}

namespace {
// One string as the sort sees it: its name, point count and place in the list.
struct SortKey {
    const std::string* name;
    std::size_t pts;
    std::size_t index;
};

bool tieBefore(const SortKey& a, const SortKey& b)
{
    return a.pts != b.pts ? a.pts > b.pts : a.index < b.index;
}

// The bytes from `from` on that a and b share, at most n.
std::size_t sharedBytes(const char* a, const char* b, std::size_t n)
{
    if (std::memcmp(a, b, n) == 0)
        return n;
    std::size_t k = 0;
    for (std::uint64_t x, y; k + 8 <= n; k += 8) {
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        if (x != y)
            break;
    }
    while (k < n && a[k] == b[k])
        ++k;
    return k;
}

// Names agreeing on their first `depth` bytes, compared from there on: byte-wise and unsigned, a
// prefix first.
bool nameBefore(const SortKey& a, const SortKey& b, std::size_t depth)
{
    const std::string& x = *a.name;
    const std::string& y = *b.name;
    const std::size_t n = std::min(x.size(), y.size()) - depth;
    const int c = std::memcmp(x.data() + depth, y.data() + depth, n);
    if (c != 0)
        return c < 0;
    if (x.size() != y.size())
        return x.size() < y.size();
    return tieBefore(a, b);
}

// Sorts named keys by name (a most-significant-byte radix sort): a group of names that share a
// prefix is split by the first byte after the longest prefix all of them share, so that every byte
// of a name is looked at about once, however long the prefix many names share; small groups go to
// a comparison sort from their shared depth.
void sortNamed(std::vector<SortKey>& keys)
{
    struct Group {
        std::size_t lo, hi, depth;
    };
    std::vector<Group> todo{{0, keys.size(), 0}};
    std::vector<SortKey> tmp(keys.size());
    while (!todo.empty()) {
        const Group g = todo.back();
        todo.pop_back();
        if (g.hi - g.lo < 2)
            continue;
        std::size_t d = g.depth;
        if (g.hi - g.lo <= 16) {
            std::sort(keys.begin() + std::ptrdiff_t(g.lo), keys.begin() + std::ptrdiff_t(g.hi),
                      [d](const SortKey& a, const SortKey& b) { return nameBefore(a, b, d); });
            continue;
        }
        const std::string& first = *keys[g.lo].name;
        std::size_t common = first.size() - d;
        for (std::size_t k = g.lo + 1; k < g.hi && common > 0; ++k) {
            const std::string& s = *keys[k].name;
            common = sharedBytes(first.data() + d, s.data() + d, std::min(common, s.size() - d));
        }
        d += common;
        // bucket 0: the name ends at d; bucket 1 + b: its byte at d is b
        std::size_t count[258] = {};
        auto bucket = [d](const SortKey& k) {
            return k.name->size() > d ? 1 + std::size_t(static_cast<unsigned char>((*k.name)[d])) : 0;
        };
        for (std::size_t k = g.lo; k < g.hi; ++k)
            ++count[bucket(keys[k]) + 1];
        for (std::size_t b = 1; b < 258; ++b)
            count[b] += count[b - 1];
        std::size_t at[257];
        std::copy(count, count + 257, at);
        for (std::size_t k = g.lo; k < g.hi; ++k)
            tmp[g.lo + at[bucket(keys[k])]++] = keys[k];
        std::copy(tmp.begin() + std::ptrdiff_t(g.lo), tmp.begin() + std::ptrdiff_t(g.hi),
                  keys.begin() + std::ptrdiff_t(g.lo));
        std::sort(keys.begin() + std::ptrdiff_t(g.lo), keys.begin() + std::ptrdiff_t(g.lo + count[1]), tieBefore);
        for (std::size_t b = 1; b < 257; ++b)
            if (count[b + 1] - count[b] > 1)
                todo.push_back({g.lo + count[b], g.lo + count[b + 1], d + 1});
    }
}
}  // namespace

void ftgSortStrings(std::vector<FtgLightStr>& strs)
{
    // the records are sorted as small keys and moved into their places once, so that the sort's
    // cost is that of the names, not of moving whole records round at every step
    std::vector<SortKey> named, unnamed;
    for (std::size_t i = 0; i < strs.size(); ++i)
        (strs[i].name.empty() ? unnamed : named).push_back({&strs[i].name, strs[i].pts.size(), i});
    sortNamed(named);
    std::sort(unnamed.begin(), unnamed.end(), tieBefore);
    std::vector<FtgLightStr> out;
    out.reserve(strs.size());
    for (const std::vector<SortKey>* part : {&named, &unnamed})
        for (const SortKey& k : *part)
            out.push_back(std::move(strs[k.index]));
    strs = std::move(out);
}

namespace {
// What one read of a light-string file gives: its strings (sorted when the whole file was taken),
// and the log lines it has to say, said when the strings are taken over.
struct LoadedStrings {
    std::vector<FtgLightStr> strs;
    std::vector<std::pair<int, std::string>> lines;
    bool complete = false;
};

// Reads, parses, converts and sorts the file; any thread. The thread's stop flag, once up, gives up
// between steps.
LoadedStrings readStringsFile(const std::string& path, const std::string& icao)
{
    LoadedStrings out;
    const std::string file = "ftg_lights_" + icao + ".json";
    std::string text;
    const Read r = readBounded(path, text);
    if (r == Read::Missing || ftg::stopRequested())
        return out;
    if (r == Read::TooBig) {
        out.lines.push_back(
            {LOG_INFO, "FTG: " + file + " is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB - not loaded"});
        return out;
    }
    const json doc = json::parse(text, nullptr, false);
    std::string().swap(text);
    const json* strings = nullptr;
    if (doc.is_object())
        if (auto it = doc.find("strings"); it != doc.end() && it->is_array())
            strings = &*it;
    std::vector<int> offEarth;
    std::size_t overCap = 0;
    bool fault = strings == nullptr;
    int id = 0;
    for (std::size_t i = 0; !fault && i < strings->size(); ++i) {
        if (i % 1024 == 0 && ftg::stopRequested())
            return LoadedStrings{};
        FtgLightStr s;
        s.id = id++;
        bool off = false;
        if (!entryOf((*strings)[i], s, off)) {
            fault = true;
        } else if (off) {
            offEarth.push_back(s.id);
        } else if (s.pts.size() >= 2) {
            if (out.strs.size() >= kFtgMaxStrings || s.pts.size() > kFtgMaxStrPts)
                ++overCap;
            else
                out.strs.push_back(std::move(s));
        }
    }
    if (!offEarth.empty())
        out.lines.push_back(
            {LOG_INFO, "FTG: " + file + ": string(s) " + idList(offEarth) + " left out (a point off the earth)"});
    if (overCap > 0)
        out.lines.push_back({LOG_INFO, "FTG: " + file + ": " + std::to_string(overCap) +
                                           " string(s) left out (more than " + std::to_string(kFtgMaxStrings) +
                                           " strings or " + std::to_string(kFtgMaxStrPts) + " points in one string)"});
    if (fault) {
        out.lines.push_back({LOG_INFO, "FTG: bad " + file});
        return out;
    }
    ftgSortStrings(out.strs);
    out.complete = true;
    if (logOn(LOG_DEBUG))
        out.lines.push_back(
            {LOG_DEBUG, "FTG: loaded " + std::to_string(out.strs.size()) + " light strings for " + icao});
    return out;
}

// The background read: one thread at a time, its result handed over once done is raised.
struct Reader {
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    unsigned seq = 0;  // the want it serves
    std::string path, icao;
    LoadedStrings out;
};
Reader s_reader;
// The read wanted: its number, file and airport; s_want is lowered once it was taken over.
bool s_want = false;
unsigned s_wantSeq = 0;
std::string s_wantPath, s_wantIcao;
// Strings that were replaced, freed a slice a frame (their instances went before).
std::vector<FtgLightStr> s_spent;

void readerThread(Reader* r)
{
    nameThisThread("Stoplume-ftg-strs");
    ftg::watchStop(&r->stop);
    try {
        r->out = readStringsFile(r->path, r->icao);
    } catch (...) {
        // out of memory on the way: nothing is loaded, and the session goes on without strings
        r->out = LoadedStrings{};
        try {
            r->out.lines.push_back({LOG_INFO, "FTG: ftg_lights_" + r->icao + ".json could not be loaded"});
        } catch (...) {
        }
    }
    r->done.store(true, std::memory_order_release);
}

// The current strings go (their lights retired, or destroyed when now) and the list is the empty
// list of icao's local file until its strings are taken over.
void startList(const std::string& icao, bool now)
{
    if (now) {
        ftgClearAllStrings();
        g_ftgStrs.clear();
    } else {
        ftgRetireAllStrings();
        if (s_spent.empty())
            s_spent = std::move(g_ftgStrs);
        else
            std::move(g_ftgStrs.begin(), g_ftgStrs.end(), std::back_inserter(s_spent));
        g_ftgStrs.clear();
    }
    ++g_ftgStrsGen;
    g_ftgStrsIcao = icao;
    g_ftgStrsSrv = false;
}

void takeOver(LoadedStrings&& got)
{
    g_ftgStrs = std::move(got.strs);
    if (got.complete)
        ++g_ftgStrsGen;
    for (const auto& line : got.lines)
        logAt(line.first, line.second);
}

// Whatever read runs or waits is not wanted any more.
void dropWant()
{
    s_want = false;
    if (s_reader.thread.joinable())
        s_reader.stop.store(true);
}

std::string localFile(const std::string& icao)
{
    // only a checked code may form a file name; any other loads nothing, like a missing file
    return ftg::validIcao(icao) ? ftg::lightStringsPath(pluginDir(), icao) : std::string();
}
// Starts the wanted read when no thread runs; true while a read is wanted.
bool startWanted()
{
    if (!s_want || s_reader.thread.joinable())
        return s_want;
    if (s_wantPath.empty() || !ftg::fileExists(s_wantPath)) {
        s_want = false;  // no file may be named, or there is none: nothing to read
        return false;
    }
    s_reader.done.store(false);
    s_reader.stop.store(false);
    s_reader.seq = s_wantSeq;
    s_reader.path = s_wantPath;
    s_reader.icao = s_wantIcao;
    try {
        s_reader.thread = std::thread(readerThread, &s_reader);
    } catch (const std::exception& e) {
        s_want = false;
        logAt(LOG_INFO, "FTG: ftg_lights_" + s_wantIcao + ".json not loaded - could not start its reader: " + e.what());
        return false;
    }
    return true;
}

bool stepReader()
{
    for (std::size_t n = 0; n < kFtgFreeStrsPerFrame && !s_spent.empty(); ++n)
        s_spent.pop_back();
    if (s_reader.thread.joinable()) {
        if (!s_reader.done.load(std::memory_order_acquire))
            return true;
        s_reader.thread.join();
        LoadedStrings got = std::move(s_reader.out);
        s_reader.out = LoadedStrings{};
        if (s_want && s_reader.seq == s_wantSeq && !g_ftgStrsSrv && g_ftgStrsIcao == s_reader.icao) {
            s_want = false;
            if (!g_ftgStrs.empty())  // nothing should have come meanwhile; whatever did goes the same way
                startList(s_reader.icao, false);
            takeOver(std::move(got));
        } else {
            std::move(got.strs.begin(), got.strs.end(), std::back_inserter(s_spent));
        }
    }
    return startWanted();
}
}  // namespace

void ftgLoadStringsFrom(const std::string& path, const std::string& icao)
{
    dropWant();
    startList(icao, true);
    takeOver(readStringsFile(path, icao));
}

void ftgLoadStrings(const std::string& icao)
{
    ftgLoadStringsFrom(localFile(icao), icao);
}

void ftgLoadStringsInBackground(const std::string& icao)
{
    dropWant();
    startList(icao, false);
    s_want = true;
    ++s_wantSeq;
    s_wantPath = localFile(icao);
    s_wantIcao = icao;
    startWanted();
    g_ftgStrsLoading = true;
}

bool ftgStringLoadStep()
{
    const bool wanted = stepReader();
    g_ftgStrsLoading = wanted || s_reader.thread.joinable() || !s_spent.empty();
    return wanted;
}

bool ftgStringLoadPending()
{
    return s_want || s_reader.thread.joinable();
}

void ftgStopStringLoad()
{
    dropWant();
    if (s_reader.thread.joinable())
        s_reader.thread.join();
    s_reader.out = LoadedStrings{};
    s_spent.clear();
    g_ftgStrsLoading = false;
}

bool ftgServerSwitch(const std::string& airport, bool needed)
{
    if (!g_ftgSrvDirty.exchange(false))
        return false;
    std::vector<NetFtgStr> fetched;
    std::string icao, rev;
    bool baseFrame = false;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        fetched.swap(g_ftgSrvStrs);
        icao = g_ftgSrvIcao;
        rev = g_ftgSrvRev;
        baseFrame = g_ftgSrvBaseFrame;
    }
    if (airport.empty() || icao != airport || fetched.empty() || !needed)
        return false;
    std::vector<FtgLightStr> strs;
    strs.reserve(fetched.size());
    for (NetFtgStr& n : fetched)
        strs.push_back(fromNet(std::move(n)));
    g_ftgStrsRev = rev;
    g_ftgStrsBaseFrame = baseFrame;
    dropWant();  // a read of the local file still under way is not taken over
    ftgRetireAllStrings();  // up to the airport's cap of lights: destroyed over the next frames
    g_ftgStrs = std::move(strs);
    ftgSortStrings(g_ftgStrs);
    ++g_ftgStrsGen;
    g_ftgStrsIcao = airport;
    g_ftgStrsSrv = true;
    SLM_LOG(LOG_DEBUG, "FTG: using SERVER light strings for " + airport + " (" + std::to_string(g_ftgStrs.size()) + ")");
    return true;
}

namespace {
// A want may stand: only this thread stores one, so while it is false g_ftgSrvWant is empty and
// the drop needs no lock.
bool s_wantMayStand = true;
}  // namespace

void ftgServerWant(const std::string& airport)
{
    if (airport.empty() || (g_ftgStrsSrv && g_ftgStrsIcao == airport))
        return;
    const std::time_t now = wallNow();
    std::lock_guard<std::mutex> lk(g_netMtx);
    if (g_ftgSrvNoPub == airport && now - g_ftgSrvNoPubAt < kNoPubWaitSec)
        return;
    g_ftgSrvWant = airport;
    s_wantMayStand = true;
}

void ftgServerDrop()
{
    if (s_wantMayStand) {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_ftgSrvWant.clear();
        s_wantMayStand = false;
    }
    if (!g_ftgStrsSrv)
        return;
    g_ftgStrsSrv = false;
    g_ftgStrsIcao.clear();
    g_ftgStrsRev.clear();
    ftgDestroyArcs();
}

bool ftgTakeScanReload()
{
    if (!g_ftgStrsDirty.exchange(false) || g_ftgStrsSrv)
        return false;
    g_ftgStrsIcao.clear();
    return true;
}

const std::map<int, FtgLightStr*>& ftgStrIndex()
{
    if (s_byIdGen != g_ftgStrsGen || s_byIdData != g_ftgStrs.data() || s_byIdSize != g_ftgStrs.size()) {
        // built in id order, each entry placed at the end (no search): a repeated id keeps the
        // later string
        std::vector<std::pair<int, FtgLightStr*>> byId;
        byId.reserve(g_ftgStrs.size());
        for (FtgLightStr& s : g_ftgStrs)
            byId.emplace_back(s.id, &s);
        std::stable_sort(byId.begin(), byId.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        s_byId.clear();
        for (const auto& e : byId) {
            if (!s_byId.empty() && std::prev(s_byId.end())->first == e.first)
                std::prev(s_byId.end())->second = e.second;
            else
                s_byId.emplace_hint(s_byId.end(), e);
        }
        s_byIdGen = g_ftgStrsGen;
        s_byIdData = g_ftgStrs.data();
        s_byIdSize = g_ftgStrs.size();
    }
    return s_byId;
}

void ftgResetStrings()
{
    ftgStopStringLoad();
    g_ftgStrs.clear();
    g_ftgStrsIcao.clear();
    g_ftgStrsSrv = false;
    g_ftgStrsRev.clear();
    g_ftgStrsBaseFrame = false;
    g_ftgStrsGen = 1;
    g_ftgStrsDirty.store(false);
    s_byId.clear();
    s_byIdGen = 0;
    s_byIdData = nullptr;
    s_byIdSize = 0;
    s_wantMayStand = true;
}

ftg::Polylines ftgServerNetworkOf(const std::string& icao)
{
    ftg::Polylines net;
    if (!g_ftgStrsSrv || g_ftgStrsIcao != icao)
        return net;
    for (const FtgLightStr& s : g_ftgStrs) {
        if (s.pts.size() < 2)
            continue;
        std::vector<ftg::Pt> line;
        line.reserve(s.pts.size());
        for (const GeoPt& p : s.pts)
            line.push_back(ftg::Pt{p.lat, p.lon});
        net.push_back(std::move(line));
    }
    return net;
}
