// The cut manifest's view, kept by the file's size and modification time; a large manifest is
// read on a background thread.
#include "ftg/manifest_view.h"

#include "core/paths.h"
#include "core/thread_name.h"
#include "scenery/durable.h"

#include <atomic>
#include <exception>
#include <set>
#include <thread>

namespace {
// The plug-in folder and the manifest there as a look before the read found it.
struct Key {
    std::string dir;
    ftg::FileStamp stamp;
};

struct Kept {
    bool have = false;     // a view was read
    bool changed = false;  // its records differ from the view before it
    Key key;
    FtgManifestView view;
};
Kept s_kept;

// The background read of a large manifest, one at a time.
struct Reader {
    std::thread thread;
    std::atomic<bool> done{false};
    Kept out;
};
Reader s_reader;

Key keyNow()
{
    Key k;
    k.dir = pluginDir();
    k.stamp = ftg::fileStampNow(ftg::manifestPath(k.dir));
    return k;
}

bool stillValid(const Key& k)
{
    return s_kept.have && s_kept.key.dir == k.dir && ftg::unchangedSince(s_kept.key.stamp, k.stamp);
}

// Reads the manifest as key found it; any thread.
Kept readView(const Key& key)
{
    Kept k;
    k.key = key;
    FtgManifestView& v = k.view;
    if (key.stamp.exists && key.stamp.size > std::int64_t(ftg::kManifestMaxBytes))
        v.readable = false;  // refused without reading it, like the lifecycle restore
    else if (key.stamp.exists)
        v.readable = ftg::readManifest(key.dir, v.records) != ftg::ManifestRead::unreadable;
    if (!v.readable)
        v.records = nlohmann::json::array();
    v.launcherAirports = ftgLauncherAirportsIn(v.records);
    k.have = true;
    // while a read runs the kept view does not change: a background read may compare with it
    k.changed = !s_kept.have || v.readable != s_kept.view.readable || v.records != s_kept.view.records;
    return k;
}

void readerThread(Key key)
{
    nameThisThread("Stoplume-manifest");
    try {
        s_reader.out = readView(key);
    } catch (...) {
        s_reader.out = Kept{};  // out of memory: no view, read again at the next look
    }
    s_reader.done.store(true, std::memory_order_release);
}

// A read again that found the same records (a look at a file written within the second) leaves
// the generation, so that nobody looks again for it.
void install(Kept&& k)
{
    if (k.changed)
        ++g_ftgManifestGen;
    s_kept = std::move(k);
}

// Takes a finished background read over; true when one was (its result may be stale: the next
// look compares it with the file again).
bool collect()
{
    if (!s_reader.thread.joinable() || !s_reader.done.load(std::memory_order_acquire))
        return false;
    s_reader.thread.join();
    g_ftgManifestReading = false;
    Kept got = std::move(s_reader.out);
    s_reader.out = Kept{};
    if (got.have)
        install(std::move(got));
    return true;
}
}  // namespace

unsigned g_ftgManifestGen = 0;
bool g_ftgManifestReading = false;

int ftgLauncherAirportsIn(const nlohmann::json& records)
{
    if (!records.is_array())
        return 0;
    std::set<std::string> airports;
    for (const nlohmann::json& rec : records)
        if (rec.is_object() && ftg::recordStr(rec, "owner") == "launcher")
            airports.insert(ftg::recordStr(rec, "icao"));
    return int(airports.size());
}

const FtgManifestView& ftgManifestView()
{
    collect();
    const Key k = keyNow();
    if (stillValid(k) || s_reader.thread.joinable())
        return s_kept.view;  // a read under way: the last view until it is done
    // a missing, small or oversized one (refused by its size alone) needs no thread
    const ftg::FileStamp& s = k.stamp;
    if (!s.exists || s.size <= std::int64_t(kFtgManifestInlineBytes) || s.size > std::int64_t(ftg::kManifestMaxBytes)) {
        install(readView(k));
        return s_kept.view;
    }
    s_reader.done.store(false);
    try {
        s_reader.thread = std::thread(readerThread, k);
        g_ftgManifestReading = true;
    } catch (const std::exception&) {
        install(readView(k));  // no thread to be had: read here rather than never
    }
    return s_kept.view;
}

bool ftgManifestStep()
{
    return collect();
}

int ftgCutStateIn(const FtgManifestView& view, const std::string& icao, std::string& file)
{
    return ftg::stateIn(view.records, icao, file);
}

bool ftgLauncherOwnsIn(const FtgManifestView& view, const std::string& icao)
{
    return !icao.empty() && view.readable && ftg::launcherOwns(view.records, icao);
}

int ftgCutState(const std::string& icao, std::string& file)
{
    return ftgCutStateIn(ftgManifestView(), icao, file);
}

bool ftgLauncherOwnsCut(const std::string& icao)
{
    return ftgLauncherOwnsIn(ftgManifestView(), icao);
}

void ftgForgetManifestView()
{
    if (s_reader.thread.joinable())
        s_reader.thread.join();
    g_ftgManifestReading = false;
    s_reader.out = Kept{};
    s_kept = Kept{};
}
