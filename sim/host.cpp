// xpsim's test API: the fake tree, lifecycle, frames, input and what the plug-in left behind.
#include "display.h"
#include "world.h"

#include <XPLMPlugin.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {
// The plug-in's shared library, as the simulator loads it on each system.
void* openLibrary(const std::string& path, std::string* error)
{
#if defined(_WIN32)
    // The error text is written only when the caller passed a string for it, and it carries
    // GetLastError's code.
    HMODULE h = LoadLibraryW(xpsim::u8(path).c_str());
    if (!h && error)
        *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(h);
#else
    // RTLD_NOW resolves every undefined symbol before dlopen returns, so a plug-in that needs an
    // SDK function xpsim lacks fails here rather than mid-run. RTLD_LOCAL keeps the plug-in's
    // symbols from resolving later loads.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h && error)
        *error = dlerror();
    return h;
#endif
}

void* symbolOf(void* lib, const char* name)
{
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
#else
    return dlsym(lib, name);
#endif
}

void closeLibrary(void* lib)
{
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(lib));
#else
    dlclose(lib);
#endif
}
}  // namespace

namespace xpsim::detail {

// The one State that every xpsim function shares, built on first use. Because it is a
// function-local static, it is ready even for the static object at the end of this file.
State& st()
{
    static State s;
    return s;
}

// Takes no lock of its own. With no root set the path is empty and the line goes nowhere on disk.
// Otherwise the file is opened in append mode for each line, so a later setRoot moves the log
// without any open file to close.
void appendLogFile(const std::string& line)
{
    if (st().logPath.empty())
        return;
    std::ofstream f(u8(st().logPath), std::ios::app | std::ios::binary);
    f << line << '\n';
}

void addViolation(const std::string& what)
{
    st().violations.push_back(what);
}

// Runs at the top of each checked SDK call. A call made after XPluginStop, or from a thread other
// than the one start ran on, is recorded as a violation but still goes ahead.
void checkThread(const char* fn)
{
    State& s = st();
    if (s.afterStop)
        addViolation(std::string(fn) + " called after XPluginStop returned");
    if (s.haveMainThread && std::this_thread::get_id() != s.mainThread)
        addViolation(std::string("Threading violation calling ") + fn);
    // The name is cleared before the throw, so only the first matching call throws and the next
    // one runs normally.
    if (!s.throwIn.empty() && s.throwIn == fn) {
        s.throwIn.clear();
        throw std::runtime_error(std::string("xpsim: injected failure in ") + fn);
    }
}

// Removed commands stay in the list, and their handlers still count at the leak check, but this
// lookup never returns them.
Command* findCommand(const std::string& name)
{
    for (Command& c : st().commands)
        if (c.name == name && !c.removed)
            return &c;
    return nullptr;
}

// Keeps the root Plugins menu at the front of s.menus, creating it when the list is empty or its
// front is not a root. reset calls this last, so a fresh state always starts with the root menu.
Menu* pluginsMenu()
{
    State& s = st();
    if (s.menus.empty() || !s.menus.front().root) {
        Menu m;
        m.name = "Plugins";
        m.root = true;
        s.menus.push_front(m);
    }
    return &s.menus.front();
}

// Returns the live dataref of that name, retyped to types, or appends a new one for an unknown or
// dead name. drByName stores a pointer into s.datarefs, so that container must keep its elements
// in place as it grows.
DataRef* dataRef(const std::string& name, int types)
{
    State& s = st();
    auto it = s.drByName.find(name);
    if (it != s.drByName.end() && it->second->alive) {
        it->second->types = types;
        return it->second;
    }
    DataRef d;
    d.name = name;
    d.types = types;
    s.datarefs.push_back(d);
    s.drByName[name] = &s.datarefs.back();
    return &s.datarefs.back();
}

namespace {
void preloadSimDatarefs()
{
    // One hundred axes, all set to 0.5, the same value setJoystickAxis pads new axes with.
    dataRef("sim/joystick/joystick_axis_values", xplmType_FloatArray)->vf.assign(100, 0.5f);
    dataRef("sim/graphics/scenery/sun_pitch_degrees", xplmType_Float)->f = 30.0f;
    dataRef("sim/graphics/scenery/airport_lights_on", xplmType_Int)->i = 0;
    dataRef("sim/flightmodel/position/latitude", xplmType_Double)->d = 0;
    dataRef("sim/flightmodel/position/longitude", xplmType_Double)->d = 0;
    dataRef("sim/flightmodel/position/y_agl", xplmType_Float)->f = 0;
    dataRef("sim/flightmodel/position/elevation", xplmType_Double)->d = 0;
    dataRef("sim/flightmodel/position/psi", xplmType_Float)->f = 0;
    dataRef("sim/aircraft/view/acf_ICAO", xplmType_Data)->bytes = "B738";
}

void builtInCommands()
{
    // Marked builtIn so that commands() leaves it out and runCommandPhase turns its Begin phase
    // into a scheduled reload.
    Command c;
    c.name = "sim/operation/reload_scenery";
    c.description = "Reload the scenery";
    c.builtIn = true;
    st().commands.push_back(c);
}

// Walks "Plugins/A/B" to the menu that holds the last element and the item's index.
bool findMenuItem(const std::string& path, Menu** menu, int* index)
{
    // Splits on every slash and keeps empty parts. "Plugins/A/B" gives Plugins, A, B, while
    // "Plugins/A/" gives Plugins, A and an empty name that no item matches.
    std::vector<std::string> parts;
    std::size_t b = 0;
    while (b <= path.size()) {
        std::size_t e = path.find('/', b);
        if (e == std::string::npos)
            e = path.size();
        parts.push_back(path.substr(b, e - b));
        b = e + 1;
    }
    if (parts.size() < 2 || parts[0] != "Plugins")
        return false;
    Menu* m = pluginsMenu();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // There is no break, so when two items share a name the last one wins.
        int found = -1;
        for (std::size_t k = 0; k < m->items.size(); ++k)
            if (m->items[k].name == parts[i])
                found = int(k);
        if (found < 0)
            return false;
        if (i + 1 == parts.size()) {
            *menu = m;
            *index = found;
            return true;
        }
        // Every element except the last must name an item with a live submenu to walk into.
        Menu* sub = m->items[found].sub;
        if (!sub || !sub->alive)
            return false;
        m = sub;
    }
    return false;
}

// Depth-first, so each item is listed before its submenu's items. An item whose submenu was
// destroyed is still listed, but the submenu's contents are not.
void collectItems(const Menu* m, const std::string& prefix, std::vector<std::string>& out)
{
    for (const auto& it : m->items) {
        out.push_back(prefix + "/" + it.name);
        if (it.sub && it.sub->alive)
            collectItems(it.sub, prefix + "/" + it.name, out);
    }
}

// The simulator's user-interface fonts, from the system's Roboto when it is installed.
void installFonts(const std::string& dir)
{
    // A missing font is skipped and copy errors are swallowed through ec. Without the fonts, the
    // folder simply stays empty.
    const fs::path from = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF";
    std::error_code ec;
    for (const char* f : {"Roboto-Regular.ttf", "Roboto-Bold.ttf"})
        if (fs::exists(from / f, ec))
            fs::copy_file(from / f, u8(dir) / f, fs::copy_options::overwrite_existing, ec);
}

// Runs with st().mtx held, from stop. Each registration still alive adds one line, so two handlers
// left on one command give two lines.
void checkLeaksAfterStop()
{
    State& s = st();
    std::vector<std::string> leaks;
    for (const FlightLoop& f : s.loops)
        if (f.alive)
            leaks.push_back("leak: flight loop still registered");
    for (std::size_t i = 0; i < s.sniffers.size(); ++i)
        leaks.push_back("leak: key sniffer still registered");
    for (const Command& c : s.commands)
        for (std::size_t i = 0; i < c.handlers.size(); ++i)
            leaks.push_back("leak: command handler still registered on " + c.name);
    for (std::size_t i = 0; i < s.probes.size(); ++i)
        leaks.push_back("leak: terrain probe not destroyed");
    for (const Menu& m : s.menus)
        if (!m.root && m.alive)
            leaks.push_back("leak: menu \"" + m.name + "\" not destroyed");
    worldLeaks(leaks);
    displayLeaks(leaks);
    cameraLeaks(leaks);
    // Each leak goes both into violations and into s.leaks, and clearViolations empties both lists
    // together.
    for (const std::string& l : leaks)
        s.violations.push_back(l);
    s.leaks.insert(s.leaks.end(), leaks.begin(), leaks.end());
}
}  // namespace
}  // namespace xpsim::detail

namespace xpsim {
using namespace detail;

namespace {
double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

// Holds st().mtx throughout. It closes any loaded library, empties the state's fields, then
// rebuilds the world, the simulator's datarefs, the display, the camera, the built-in command and
// the Plugins menu, in that order.
void reset()
{
    State& s = st();
    std::lock_guard<std::mutex> lk(s.mtx);
    if (s.dl)
        closeLibrary(s.dl);
    s.dl = nullptr;
    s.haveMainThread = false;
    s.root.clear();
    s.xplPath.clear();
    s.ep = EntryPoints();
    s.started = s.enabled = false;
    s.identity = Identity();
    s.features.clear();
    s.elapsed = 0;
    s.frame = 0;
    s.violations.clear();
    s.leaks.clear();
    s.log.clear();
    s.partial.clear();
    s.logFaults.clear();
    s.linked = false;
    s.times = CallTimes();
    s.logPath.clear();
    s.loops.clear();
    s.sniffers.clear();
    s.commands.clear();
    s.datarefs.clear();
    s.drByName.clear();
    s.menus.clear();
    s.probes.clear();
    s.reloadRequests = 0;
    s.reloadScript = ReloadScript();
    s.reloadDue = false;
    s.reloadsPerformed = 0;
    s.clientsDown.clear();
    s.clientBackAt = -1;
    s.bridge = BridgeEmulation();
    s.bridgeWroteAt = -1e9;
    s.bridgeReconnectAt = -1;
    s.bridgeLast.clear();
    s.bridgeTaken.clear();
    s.throwIn.clear();
    s.inLifecycle = s.afterStop = false;
    // The rebuild has to come after the clears, because preloadSimDatarefs and builtInCommands
    // append to the lists emptied above.
    resetWorld();
    preloadSimDatarefs();
    resetDisplay();
    resetCamera();
    builtInCommands();
    pluginsMenu();
}

// Strips trailing slashes but keeps a lone "/", so "/tmp/x//" becomes "/tmp/x". It creates the
// plug-in folders for both systems whatever the host, then points the simulator at the tree.
Tree makeTree(const std::string& rootDir)
{
    Tree t;
    t.root = rootDir;
    while (t.root.size() > 1 && t.root.back() == '/')
        t.root.pop_back();
    t.pluginDir = t.root + "/Resources/plugins/Stoplume";
#if defined(_WIN32)
    t.xplPath = t.pluginDir + "/win_x64/Stoplume.xpl";
#else
    t.xplPath = t.pluginDir + "/lin_x64/Stoplume.xpl";
#endif
    for (const char* d : {"/Resources/plugins/Stoplume/lin_x64", "/Resources/plugins/Stoplume/win_x64",
                          "/Resources/plugins/Stoplume/resources",
                          "/Custom Scenery", "/Resources/fonts",
                          "/Global Scenery/Global Airports/Earth nav data"})
        fs::create_directories(u8(t.root + d));
    installFonts(t.root + "/Resources/fonts");
    setRoot(t.root);
    setPluginPath(t.xplPath);
    return t;
}

// Uses the same stripping as makeTree. An empty root leaves no log path, and appendLogFile then
// writes nothing.
void setRoot(const std::string& rootDir)
{
    State& s = st();
    std::lock_guard<std::mutex> lk(s.mtx);
    s.root = rootDir;
    while (s.root.size() > 1 && s.root.back() == '/')
        s.root.pop_back();
    s.logPath = s.root.empty() ? std::string() : s.root + "/Log.txt";
}

std::string root()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().root;
}

void setPluginPath(const std::string& xplPath)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    st().xplPath = xplPath;
}

// For a plug-in linked into the test binary. linked stays true until loadPlugin or reset clears
// it, and only a linked, started plug-in gets the beforeStop hook.
void setEntryPoints(const EntryPoints& ep)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    st().ep = ep;
    st().linked = true;
}

// Opens the library before taking the lock. All five entry points must resolve; if any is missing,
// the library is closed again and the state is left untouched.
bool loadPlugin(const std::string& xplPath, std::string* error)
{
    void* h = openLibrary(xplPath, error);
    if (!h)
        return false;
    EntryPoints ep;
    ep.start = reinterpret_cast<int (*)(char*, char*, char*)>(symbolOf(h, "XPluginStart"));
    ep.stop = reinterpret_cast<void (*)()>(symbolOf(h, "XPluginStop"));
    ep.enable = reinterpret_cast<int (*)()>(symbolOf(h, "XPluginEnable"));
    ep.disable = reinterpret_cast<void (*)()>(symbolOf(h, "XPluginDisable"));
    ep.message = reinterpret_cast<void (*)(int, int, void*)>(symbolOf(h, "XPluginReceiveMessage"));
    if (!ep.start || !ep.stop || !ep.enable || !ep.disable || !ep.message) {
        if (error)
            *error = "an entry point is missing";
        closeLibrary(h);
        return false;
    }
    std::lock_guard<std::mutex> lk(st().mtx);
    st().dl = h;
    st().ep = ep;
    st().linked = false;
    return true;
}

// With the entry points cleared, later lifecycle calls and sendMessage skip the plug-in, because
// each checks its pointer before calling.
void unloadPlugin()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    if (st().dl)
        closeLibrary(st().dl);
    st().dl = nullptr;
    st().ep = EntryPoints();
}

namespace {
// Around one of the plug-in's lifecycle calls: what it does with textures there is allowed, what
// happened to the GL state since the last frame's drawing is not.
void enterLifecycle(const char* which)
{
    glOutsideDrawCheck(which);
    std::lock_guard<std::mutex> lk(st().mtx);
    st().inLifecycle = true;
}

// The lock is released before the texture and GL checks, which expect st().mtx not to be held.
void leaveLifecycle(const char* which)
{
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        st().inLifecycle = false;
    }
    checkBoundTextures(which);
    glOutsideDrawBegin();
}
}  // namespace

// The calling thread becomes the main thread that checkThread compares every SDK call against, so
// start must run on the thread that later runs the frames.
void start()
{
    State& s = st();
    EntryPoints ep;
    {
        std::lock_guard<std::mutex> lk(s.mtx);
        s.mainThread = std::this_thread::get_id();
        s.haveMainThread = true;
        s.afterStop = false;
        ep = s.ep;
    }
    char name[256] = {}, sig[256] = {}, desc[256] = {};
    enterLifecycle("before XPluginStart");
    if (ep.start)
        ep.start(name, sig, desc);
    leaveLifecycle("after XPluginStart");
    std::lock_guard<std::mutex> lk(s.mtx);
    s.identity = Identity{name, sig, desc};
    s.started = true;
}

// enabled turns true once XPluginEnable returns, whatever it returns. Flight loops, keys, commands
// and menus dispatch from the next call on.
void enable()
{
    EntryPoints ep;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        ep = st().ep;
    }
    enterLifecycle("before XPluginEnable");
    if (ep.enable)
        ep.enable();
    leaveLifecycle("after XPluginEnable");
    std::lock_guard<std::mutex> lk(st().mtx);
    st().enabled = true;
}

void disable()
{
    EntryPoints ep;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        ep = st().ep;
        // Cleared before XPluginDisable runs, so nothing is dispatched to the plug-in while it is
        // disabling.
        st().enabled = false;
    }
    enterLifecycle("before XPluginDisable");
    const auto t0 = std::chrono::steady_clock::now();
    if (ep.disable)
        ep.disable();
    const double ms = msSince(t0);
    leaveLifecycle("after XPluginDisable");
    std::lock_guard<std::mutex> lk(st().mtx);
    st().times.disableMs = ms;
}

void setBeforeStop(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    st().beforeStop = std::move(hook);
}

bool linkedPluginStarted()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().linked && st().started;
}

// Runs the shutdown in this order: the beforeStop hook, XPluginDisable if the plug-in is still
// enabled, XPluginStop, then the leak check.
void stop()
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        // The hook is copied out under the lock and called without it, so it may itself call xpsim
        // functions that take st().mtx.
        if (st().linked && st().started)
            hook = st().beforeStop;
    }
    if (hook)
        hook();
    if (enabled())
        disable();
    EntryPoints ep;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        ep = st().ep;
    }
    enterLifecycle("before XPluginStop");
    const auto t0 = std::chrono::steady_clock::now();
    if (ep.stop)
        ep.stop();
    const double ms = msSince(t0);
    leaveLifecycle("after XPluginStop");
    std::lock_guard<std::mutex> lk(st().mtx);
    // From here on, checkThread records every SDK call as made after XPluginStop, until start or
    // forgetStop clears the flag.
    st().afterStop = true;
    st().times.stopMs = ms;
    // Seconds on the steady clock at the moment XPluginStop was entered. It can only be compared
    // with other steady_clock readings.
    st().times.stopAtS = std::chrono::duration<double>(t0.time_since_epoch()).count();
    st().started = false;
    checkLeaksAfterStop();
}

bool started()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().started;
}

bool enabled()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().enabled;
}

// The sender is XPLM_NO_PLUGIN_ID. The message goes out whether or not the plug-in is enabled.
void sendMessage(int message, void* param)
{
    EntryPoints ep;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        ep = st().ep;
    }
    if (ep.message)
        ep.message(XPLM_NO_PLUGIN_ID, message, param);
}

void runFlightLoops(float dt);

namespace {
const char* const kClientStatusRefs[3] = {"xpilot/login/status", "org/swift-project/xswiftbus/connected",
                                          "xsquawkbox/login/status"};

// The pilot clients' status values come back once their scripted time is over (a value another
// plug-in set meanwhile stays).
void clientsBackWhenDue()
{
    State& s = st();
    std::lock_guard<std::mutex> lk(s.mtx);
    if (s.clientsDown.empty() || s.clientBackAt < 0 || s.elapsed < s.clientBackAt)
        return;
    for (const auto& [name, value] : s.clientsDown) {
        auto it = s.drByName.find(name);
        // A value is restored only while the dataref is still live and still 0. Any other value
        // was set after the reload and is left alone.
        if (it != s.drByName.end() && it->second->alive && it->second->i == 0)
            it->second->i = value;
    }
    s.clientsDown.clear();
    s.clientBackAt = -1;
}

// The emulated xPilot bridge's look at its folder, once a frame.
void bridgeLooks()
{
    // Once a frame and under st().mtx, this finishes a due reconnect, takes any go-ahead files in
    // the folder, then writes the status file at most once per simulated second. An empty folder
    // turns all of it off.
    State& s = st();
    std::lock_guard<std::mutex> lk(s.mtx);
    const BridgeEmulation& b = s.bridge;
    if (b.folder.empty())
        return;
    DataRef* xp = nullptr;
    if (auto it = s.drByName.find("xpilot/login/status"); it != s.drByName.end() && it->second->alive)
        xp = it->second;
    if (s.bridgeReconnectAt >= 0 && s.elapsed >= s.bridgeReconnectAt) {
        s.bridgeReconnectAt = -1;
        if (xp)
            xp->i = 1;
        s.clientsDown.erase("xpilot/login/status");  // a reload's scripted return has nothing left to do
        s.bridgeLast = "reconnected";
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(u8(b.folder), ec)) {
        const std::string name = e.path().filename().u8string();
        // The fixed parts of the name are 19 characters, so "xpilot-reload-1.json" (20) is taken
        // and "xpilot-reload-.json" is not.
        if (name.rfind("xpilot-reload-", 0) != 0 || name.size() < 20 || name.substr(name.size() - 5) != ".json")
            continue;
        fs::remove(e.path(), ec);
        s.bridgeTaken.push_back(name);
        // Each file taken is deleted and restarts the countdown, so two files in one look give a
        // single reconnect, reconnectAfterS after this frame.
        s.bridgeReconnectAt = s.elapsed + b.reconnectAfterS;
        s.bridgeLast = "go-ahead taken";
    }
    // bridgeWroteAt starts at -1e9, so the first look after emulateBridge writes at once. After
    // that, it writes at most once per simulated second.
    if (s.elapsed - s.bridgeWroteAt < 1.0)
        return;
    s.bridgeWroteAt = s.elapsed;
    const auto quoted = [](const std::string& t) { return "\"" + t + "\""; };
    const std::string text = "{\"ts\": " + std::to_string(kWallClockEpoch + std::int64_t(s.elapsed)) +
                             ", \"canReconnect\": " + (b.canReconnect ? "true" : "false") +
                             ", \"callsign\": " + quoted(b.callsign) + ", \"type\": " + quoted(b.type) +
                             ", \"connected\": " + (xp && xp->i ? "true" : "false") + ", \"io\": \"idle\"" +
                             ", \"lastResult\": " + quoted(s.bridgeLast) + "}";
    const std::string path = b.folder + "/xpilot.json";
    // The text is written to a .tmp file beside the target and renamed over it, so it never
    // appears half-written under the real name. Errors are ignored.
    std::ofstream(u8(path + ".tmp"), std::ios::binary) << text;
    fs::rename(u8(path + ".tmp"), u8(path), ec);
}

// The reload a command asked for in this frame, as the simulator runs it after the frame.
void performReload()
{
    // Does nothing unless a reload_scenery Begin asked for a reload this frame. Otherwise the
    // clock jumps by stallS, the client statuses may go down, and XPLM_MSG_SCENERY_LOADED follows
    // if the script asks for it.
    State& s = st();
    ReloadScript script;
    {
        std::lock_guard<std::mutex> lk(s.mtx);
        if (!s.reloadDue)
            return;
        // Cleared first, so several reload requests in one frame give a single reload.
        s.reloadDue = false;
        s.reloadsPerformed += 1;
        script = s.reloadScript;
        s.elapsed += script.stallS;
        if (script.clientDownS != 0) {
            for (const char* name : kClientStatusRefs) {
                auto it = s.drByName.find(name);
                if (it == s.drByName.end() || !it->second->alive)
                    continue;
                // Only the first take-down records a dataref's value, so a second reload before
                // the return still restores the value from before the first.
                if (!s.clientsDown.count(name))
                    s.clientsDown[name] = it->second->i;
                it->second->i = 0;
            }
            // A negative clientDownS keeps the statuses down for good. Otherwise they come back
            // that long after the stall: elapsed 10, stall 2 and clientDownS 5 give 12 + 5 = 17.
            s.clientBackAt = script.clientDownS < 0 ? -1 : s.elapsed + script.clientDownS;
        }
    }
    // The real sleep happens outside the lock, so other threads can still reach xpsim while the
    // frame stalls.
    if (script.sleepStall && script.stallS > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(script.stallS));
    if (script.message)
        sendMessage(XPLM_MSG_SCENERY_LOADED);
}
}  // namespace

// Scenario events due now, input (the cursor), the flight loops, the windows, then the simulator's
// own deferred work (a scenery reload), as a simulator frame runs.
void runFrame(float dt)
{
    clientsBackWhenDue();
    bridgeLooks();
    runFlightLoops(dt);
    runCamera();  // the camera is set before the scene and the windows are drawn
    drawWindows();
    // Runs last, so a reload asked for by a command during this frame's callbacks happens before
    // the next frame starts.
    performReload();
}

// The entry is only marked as removed. Its handlers stay, and they still count at the leak check
// after stop.
void removeCommand(const std::string& name)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    if (Command* c = findCommand(name))
        c->removed = true;
}

void setReloadScript(const ReloadScript& script)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    st().reloadScript = script;
}

// Resetting bridgeWroteAt makes the next frame write the status file at once. The folder is
// created if it is missing.
void emulateBridge(const BridgeEmulation& bridge)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    st().bridge = bridge;
    st().bridgeWroteAt = -1e9;
    if (!bridge.folder.empty()) {
        std::error_code ec;
        fs::create_directories(u8(bridge.folder), ec);
    }
}

std::vector<std::string> bridgeGoAheadsTaken()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().bridgeTaken;
}

int reloadsPerformed()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().reloadsPerformed;
}

// Counts whole seconds only, so an elapsed time of 12.9 gives kWallClockEpoch + 12.
std::int64_t wallClock()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return kWallClockEpoch + static_cast<std::int64_t>(st().elapsed);
}

// The due list is built under the lock, and each loop is then called without it, so a callback may
// register or unregister loops, itself included.
void runFlightLoops(float dt)
{
    State& s = st();
    dispatchCursor();
    std::vector<std::size_t> due;
    {
        std::lock_guard<std::mutex> lk(s.mtx);
        // frame and elapsed advance even while the plug-in is disabled, so simulated time keeps
        // passing.
        s.frame += 1;
        s.elapsed += dt;
        if (!s.enabled)
            return;
        for (std::size_t i = 0; i < s.loops.size(); ++i) {
            FlightLoop& f = s.loops[i];
            if (!f.alive || !f.scheduled)
                continue;
            if (f.byFrames ? s.frame >= f.dueFrame : s.elapsed >= f.dueTime)
                due.push_back(i);
        }
    }
    for (std::size_t i : due) {
        XPLMFlightLoop_f fn;
        void* refcon;
        float since;
        int counter;
        {
            std::lock_guard<std::mutex> lk(s.mtx);
            FlightLoop& f = s.loops[i];
            // Checked again, because an earlier callback in this frame may have unregistered or
            // stopped this loop.
            if (!f.alive || !f.scheduled)
                continue;
            fn = f.fn;
            refcon = f.refcon;
            // Both time arguments get the time since this loop's own last call.
            since = float(s.elapsed - f.lastCall);
            f.lastCall = s.elapsed;
            counter = ++f.counter;
        }
        const auto t0 = std::chrono::steady_clock::now();
        float next = fn(since, since, counter, refcon);
        const double ms = msSince(t0);
        std::lock_guard<std::mutex> lk(s.mtx);
        s.times.flightLoopCalls += 1;
        // Calls longer than 50 ms are counted, and the slowest call is kept together with the
        // frame it ran in.
        if (ms > 50.0)
            s.times.flightLoopsOver50Ms += 1;
        if (ms > s.times.worstFlightLoopMs) {
            s.times.worstFlightLoopMs = ms;
            s.times.worstFrame = s.frame;
        }
        FlightLoop& f = s.loops[i];
        if (!f.alive)
            continue;
        if (next < 0) {
            f.scheduled = true;
            f.byFrames = true;
            // Rounded to the nearest frame. -1 is due next frame, -2.4 gives int(2.9) = 2 frames
            // on, and -0.2 gives 0, which is due again next frame.
            f.dueFrame = s.frame + std::int64_t(-next + 0.5f);
        } else if (next > 0) {
            f.scheduled = true;
            f.byFrames = false;
            f.dueTime = s.elapsed + next;
        } else {
            // A zero return keeps the loop registered but stops calling it until it is scheduled
            // again.
            f.scheduled = false;
        }
    }
}

void runFrames(int n, float dt)
{
    for (int i = 0; i < n; ++i)
        runFrame(dt);
}

float elapsed()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return float(st().elapsed);
}

std::int64_t frame()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().frame;
}

// Each setter creates the dataref if needed and sets its type, so setting an int on a name that
// held a float retypes it.
void setInt(const std::string& name, int v)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    dataRef(name, xplmType_Int)->i = v;
}

void setFloat(const std::string& name, float v)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    dataRef(name, xplmType_Float)->f = v;
}

void setDouble(const std::string& name, double v)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    dataRef(name, xplmType_Double)->d = v;
}

void setFloatArray(const std::string& name, const std::vector<float>& v)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    dataRef(name, xplmType_FloatArray)->vf = v;
}

void setIntArray(const std::string& name, const std::vector<int>& v)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    dataRef(name, xplmType_IntArray)->vi = v;
}

// The dataref is created even for a negative axis, which is then ignored. A higher axis grows the
// array with 0.5 values: axis 120 on 100 entries makes 121.
void setJoystickAxis(int axis, float value)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    std::vector<float>& v = dataRef("sim/joystick/joystick_axis_values", xplmType_FloatArray)->vf;
    if (axis < 0)
        return;
    if (std::size_t(axis) >= v.size())
        v.resize(std::size_t(axis) + 1, 0.5f);
    v[std::size_t(axis)] = value;
}

void setBytes(const std::string& name, const std::string& bytes)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    dataRef(name, xplmType_Data)->bytes = bytes;
}

// The entry is marked dead but kept, so a handle the plug-in already holds still points at it. A
// later set creates a fresh entry under the same name.
void removeDataRef(const std::string& name)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    auto it = st().drByName.find(name);
    if (it == st().drByName.end())
        return;
    it->second->alive = false;
    st().drByName.erase(it);
}

bool hasDataRef(const std::string& name)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().drByName.count(name) > 0;
}

// Returns true when the key reaches the simulator, and with the plug-in disabled it returns true
// without calling anything. The sniffers are copied under the lock and called without it, so one
// that unregisters mid-key does not change this dispatch.
bool key(char c, int flags, unsigned char vk)
{
    // The layers in the simulator's order: the sniffers registered before the windows, then the
    // window holding the keyboard focus, then the sniffers registered after the windows, in the
    // order each group registered; what no layer took reaches the simulator.
    std::vector<Sniffer> before, after;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        if (!st().enabled)
            return true;
        for (const Sniffer& s : st().sniffers)
            (s.before ? before : after).push_back(s);
    }
    // A sniffer that returns 0 ends the dispatch, and no later layer sees the key.
    for (const Sniffer& s : before)
        if (s.fn(c, flags, char(vk), s.refcon) == 0)
            return false;
    if (keyToFocusedWindow(c, flags, vk))
        return false;
    for (const Sniffer& s : after)
        if (s.fn(c, flags, char(vk), s.refcon) == 0)
            return false;
    return true;
}

namespace {
// True when no handler stopped the command (it reached the simulator's own handling).
bool runCommandPhase(const std::string& name, int phase)
{
    // An unknown or removed command reaches the simulator and returns true. Handlers are copied
    // only while the plug-in is enabled, and they are called without the lock.
    std::vector<CmdHandler> hs;
    XPLMCommandRef ref = nullptr;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        Command* c = findCommand(name);
        if (!c)
            return true;
        ref = c;
        if (st().enabled)
            hs = c->handlers;
        // The reload is counted and scheduled at Begin, before any handler runs, and performReload
        // carries it out after the frame.
        if (c->builtIn && phase == xplm_CommandBegin && name == "sim/operation/reload_scenery") {
            st().reloadRequests += 1;
            st().reloadDue = true;
        }
    }
    // All before-handlers run first, then the after-handlers, each group in registration order.
    // The first handler that returns 0 ends the phase.
    for (const CmdHandler& h : hs)
        if (h.before && h.fn(ref, phase, h.refcon) == 0)
            return false;
    for (const CmdHandler& h : hs)
        if (!h.before && h.fn(ref, phase, h.refcon) == 0)
            return false;
    return true;
}
}  // namespace

// End is sent even when Begin was stopped. The result is true only when neither phase was stopped.
bool pressCommand(const std::string& name)
{
    const bool begin = runCommandPhase(name, xplm_CommandBegin);
    const bool end = runCommandPhase(name, xplm_CommandEnd);
    return begin && end;
}

bool commandPhase(const std::string& name, int phase)
{
    return runCommandPhase(name, phase);
}

// The next checked SDK call whose name matches throws from checkThread, and only that one call.
void throwInNextCall(const std::string& sdkFunction)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    st().throwIn = sdkFunction;
}

// Returns false when the path names no item or its menu has no handler. A disabled plug-in's menu
// returns true without calling the handler.
bool clickMenu(const std::string& path)
{
    XPLMMenuHandler_f h = nullptr;
    void* menuRef = nullptr;
    void* itemRef = nullptr;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        Menu* m = nullptr;
        int idx = -1;
        if (!findMenuItem(path, &m, &idx) || !m->handler)
            return false;
        h = m->handler;
        menuRef = m->menuRef;
        itemRef = m->items[idx].itemRef;
        if (!st().enabled)
            return true;
    }
    h(menuRef, itemRef);
    return true;
}

// menuPath must name an item that holds a submenu. That submenu's handler runs with its own
// menuRef and the caller's itemRef.
bool invokeMenuHandler(const std::string& menuPath, void* itemRef)
{
    XPLMMenuHandler_f h = nullptr;
    void* menuRef = nullptr;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        Menu* m = nullptr;
        int idx = -1;
        if (!findMenuItem(menuPath, &m, &idx))
            return false;
        Menu* sub = m->items[idx].sub;
        if (!sub || !sub->alive || !sub->handler)
            return false;
        h = sub->handler;
        menuRef = sub->menuRef;
    }
    h(menuRef, itemRef);
    return true;
}

Identity identity()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().identity;
}

std::vector<std::string> featuresEnabled()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().features;
}

std::vector<LogLine> logLines()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().log;
}

std::vector<std::string> logTexts()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    std::vector<std::string> out;
    for (const LogLine& l : st().log)
        out.push_back(l.text);
    return out;
}

std::vector<std::string> logFaults()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    std::vector<std::string> out = st().logFaults;
    for (const auto& [thread, part] : st().partial)
        if (!part.empty())
            out.push_back("a line without its newline: \"" + part + "\"");
    return out;
}

void clearLog()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    st().log.clear();
}

CallTimes callTimes()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().times;
}

std::vector<std::string> logTextsWith(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& t : logTexts())
        if (t.compare(0, prefix.size(), prefix) == 0)
            out.push_back(t);
    return out;
}

// Only live flight loops count, because their entries stay after unregistering. Sniffers and
// probes are counted by list size.
int flightLoopCount()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    int n = 0;
    for (const FlightLoop& f : st().loops)
        n += f.alive ? 1 : 0;
    return n;
}

int keySnifferCount()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return int(st().sniffers.size());
}

int probeCount()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return int(st().probes.size());
}

std::vector<CommandInfo> commands()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    std::vector<CommandInfo> out;
    for (const Command& c : st().commands)
        if (!c.builtIn)
            out.push_back(CommandInfo{c.name, c.description, int(c.handlers.size())});
    return out;
}

std::vector<std::string> menuItems()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    std::vector<std::string> out;
    collectItems(pluginsMenu(), "Plugins", out);
    return out;
}

int reloadRequests()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().reloadRequests;
}

std::vector<std::string> violations()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().violations;
}

std::vector<std::string> leaks()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().leaks;
}

// Clears the leaks too, since each leak was also recorded as a violation.
void clearViolations()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    st().violations.clear();
    st().leaks.clear();
}

void recordViolation(const std::string& what)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    addViolation(what);
}

void forgetStop()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    st().afterStop = false;
}

}  // namespace xpsim

namespace {
// Resets the state while the library's statics are built, so the built-in command, the Plugins
// menu and the preloaded datarefs exist before any test calls reset.
struct InitialState {
    InitialState() { xpsim::reset(); }
} s_initialState;
}  // namespace
