// The background scan, suppress and restore: the starters take the busy flag and copy what the
// thread needs; the thread runs the scenery operation and reports through the status line, the
// log and the result flags, clearing the busy flag last on every way out.
#include "ftg/background_ops.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/thread_name.h"
#include "core/vatsim.h"
#include "ftg/greens.h"
#include "ftg/strings.h"
#include "ftg/lifecycle_restore.h"
#include "ftg/manifest_view.h"

#include <cmath>
#include <exception>
#include <utility>

std::atomic<bool> g_ftgBusy{false};
std::atomic<bool> g_ftgStateDirty{false};
std::atomic<bool> g_ftgNeedReload{false};
std::atomic<bool> g_ftgStopOps{false};
bool g_ftgOpVatWasOn = false;
std::thread g_ftgOpThread;

FtgOperations sceneryOperations()
{
    return {ftg::extract, ftg::suppress, ftg::restoreFile};
}

FtgOperations g_ftgOps = sceneryOperations();

namespace {

// The FTG status line (ftgStatus), guarded by g_ftgMtx alone (no other lock is taken while it is
// held).
std::mutex g_ftgMtx;
std::string g_ftgStatus;

enum class Op { scan, suppress, restore };

const char* opName(Op op)
{
    switch (op) {
    case Op::scan:
        return "scan";
    case Op::suppress:
        return "suppress";
    default:
        return "restore";
    }
}

// Copies of everything one operation's thread reads, taken on the main thread at its start.
struct Closure {
    Op op = Op::scan;
    std::string root;    // the simulator's folder (scan, suppress)
    std::string file;    // the apt.dat (restore)
    std::string icao;
    std::string pluginDir;
    ftg::Polylines refNet;  // suppress: the reference network, empty for none
    double tolM = 0.0;
};

// The last act of every operation's thread: the state is recomputed, then the next may start.
struct BusyGuard {
    BusyGuard() = default;
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    ~BusyGuard()
    {
        g_ftgStateDirty.store(true);
        g_ftgBusy.store(false);
    }
};

// Notes the operation, and the apt.dat it works on once known, for the start after a crash.
void noteInflight(const Closure& c, const std::string& file)
{
    if (!ftgNoteInflight(c.pluginDir, c.icao, file))
        logAt(LOG_INFO, std::string("FTG ") + opName(c.op) + " " + c.icao +
                            ": could not note the operation in ftg_inflight.json - a crash during it is not "
                            "repaired at the next start");
}

ftg::OpResult runOperation(const Closure& c)
{
    switch (c.op) {
    case Op::scan:
        return g_ftgOps.extract(c.root, c.icao, c.pluginDir);
    case Op::suppress: {
        ftg::SuppressScope scope;
        scope.refNet = c.refNet.empty() ? nullptr : &c.refNet;
        scope.refTol = c.tolM;
        scope.bars = nullptr;
        scope.padAlong = 5.0;
        scope.padAcross = 8.0;
        scope.sig.clear();
        scope.blanket105 = true;
        // The suppress names the file it found before it touches it: no second search of it here.
        scope.onFile = [&c](const std::string& file) { noteInflight(c, file); };
        return g_ftgOps.suppress(c.root, c.icao, c.pluginDir, scope);
    }
    default:
        return g_ftgOps.restoreFile(c.file, c.pluginDir, false);
    }
}

// The operation between the notes that let a start after a crash finish it; an exception becomes
// a failed result.
ftg::OpResult runNoted(const Closure& c)
{
    ftg::OpResult r;
    try {
        noteInflight(c, c.file);
        r = runOperation(c);
    } catch (const std::exception& e) {
        r = ftg::OpResult{};
        r.msg = std::string("scenery operation failed: ") + e.what();
    } catch (...) {
        r = ftg::OpResult{};
        r.msg = "scenery operation failed";
    }
    ftgClearInflight(c.pluginDir);
    return r;
}

void report(const Closure& c, const ftg::OpResult& r)
{
    const std::string name = opName(c.op);
    if (c.op == Op::scan)
        ftgSetStatus(r.ok ? "scan: " + r.msg + "  [" + r.file + "]" : "scan FAILED: " + r.msg);
    else
        ftgSetStatus(r.ok ? r.msg : name + " FAILED: " + r.msg);
    logAt(LOG_INFO, "FTG " + name + " " + c.icao + ": " + r.msg);
    for (const std::string& line : r.lines)
        SLM_LOG(LOG_DEBUG, "FTG " + name + " " + c.icao + ": " + line);
    if (!r.ok)
        return;
    if (c.op != Op::restore)
        g_ftgStrsDirty.store(true);
    if (c.op != Op::scan)
        g_ftgNeedReload.store(true);
}

void operationThread(const Closure c)
{
    BusyGuard busy;
    nameThisThread("Stoplume-ftg-op");
    // A scan or a cut may stop between blocks; a restore in flight finishes.
    ftg::watchStop(c.op == Op::restore ? nullptr : &g_ftgStopOps);
    try {
        report(c, runNoted(c));
    } catch (...) {
        // Reporting itself failed (out of memory): a short line, if even that can be made.
        try {
            ftgSetStatus(std::string(opName(c.op)) + " FAILED: could not report the result");
            logAt(LOG_INFO, std::string("FTG ") + opName(c.op) + " " + c.icao + ": could not report the result");
        } catch (...) {
        }
    }
}

// Builds the closure of an operation whose busy flag the caller took and starts its thread. False,
// with the flag cleared and the failure on the status line, when either step failed.
template <typename Build>
bool launch(Op op, const std::string& icao, Build build)
{
    const char* name = opName(op);
    std::string why;
    try {
        Closure c = build();
        c.op = op;
        c.icao = icao;
        ftgJoinOp();  // the previous operation has cleared the flag: collect its thread
        g_ftgStopOps.store(false);  // raised for an operation a stop could not wait for
        g_ftgOpThread = std::thread(operationThread, std::move(c));
        return true;
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown error";
    }
    g_ftgBusy.store(false);
    try {
        ftgSetStatus(std::string(name) + " FAILED: could not start - " + why);
        logAt(LOG_INFO, std::string("FTG ") + name + " " + icao + ": could not start - " + why);
    } catch (...) {
    }
    return false;
}

void sayBusy(const char* what, const std::string& icao)
{
    ftgSetStatus(std::string(what) + " " + icao + " refused - another scenery operation is still running");
}

}  // namespace

void ftgSetStatus(const std::string& text)
{
    std::lock_guard<std::mutex> lk(g_ftgMtx);
    g_ftgStatus = text;
}

std::string ftgStatus()
{
    std::lock_guard<std::mutex> lk(g_ftgMtx);
    return g_ftgStatus;
}

void resetBackgroundOps()
{
    if (!g_ftgBusy.load())
        g_ftgStopOps.store(false);
    g_ftgStateDirty.store(false);
    g_ftgNeedReload.store(false);
    g_ftgOpVatWasOn = false;
    ftgSetStatus("");
}

void ftgJoinOp()
{
    if (g_ftgOpThread.joinable())
        g_ftgOpThread.join();
}

bool ftgKickScan(const std::string& icao)
{
    if (g_ftgBusy.exchange(true))
        return false;
    return launch(Op::scan, icao, [&] {
        ftgSetStatus("scanning " + icao + "...");
        Closure c;
        c.root = systemPath();
        c.pluginDir = pluginDir();
        return c;
    });
}

bool ftgKickSuppress(const std::string& icao)
{
    if (ftgLauncherOwnsCut(icao)) {
        ftgSetStatus(icao + " is already suppressed by the launcher");
        return false;
    }
    if (g_ftgBusy.exchange(true)) {
        sayBusy("suppress of", icao);
        return false;
    }
    return launch(Op::suppress, icao, [&] {
        // Only now that the flag is taken: a refused start must not overwrite what the running
        // operation recorded for the reload watch.
        g_ftgOpVatWasOn = g_vatsimConn.load();
        ftgSetStatus("suppressing " + icao + "... (backup first)");
        Closure c;
        c.root = systemPath();
        c.pluginDir = pluginDir();
        c.refNet = ftgServerNetworkOf(icao);
        c.tolM = g_ftgSuppressTolM;
        std::string line = "FTG suppress: reference network " + std::to_string(c.refNet.size()) +
                           " edge(s), tolerance " + std::to_string(static_cast<long long>(std::trunc(c.tolM))) + " m";
        if (c.refNet.empty())
            line += " - falling back to the scenery's own routing graph";
        SLM_LOG(LOG_DEBUG, line);
        return c;
    });
}

bool ftgKickRestore(const std::string& file, const std::string& icao)
{
    if (ftgLauncherOwnsCut(icao)) {
        ftgSetStatus(icao + " was suppressed by the launcher - restore it there");
        return false;
    }
    if (file.empty())
        return false;
    if (g_ftgBusy.exchange(true)) {
        sayBusy("restore of", icao);
        return false;
    }
    return launch(Op::restore, icao, [&] {
        g_ftgOpVatWasOn = g_vatsimConn.load();
        ftgSetStatus("restoring original apt.dat...");
        ftgClearAllStrings();
        Closure c;
        c.file = file;
        c.pluginDir = pluginDir();
        return c;
    });
}
