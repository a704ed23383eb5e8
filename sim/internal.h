// xpsim's shared state. Every SDK function locks `mtx` for its own body and never holds it while it
// calls back into the plug-in, so that a plug-in thread logging during a callback cannot deadlock.
#pragma once
#include "xpsim.h"

#include <XPLMDataAccess.h>
#include <XPLMDisplay.h>
#include <XPLMMenus.h>
#include <XPLMProcessing.h>
#include <XPLMUtilities.h>

#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace xpsim::detail {

struct FlightLoop {
    XPLMFlightLoop_f fn = nullptr;
    void* refcon = nullptr;
    bool scheduled = false;
    bool byFrames = true;
    std::int64_t dueFrame = 0;
    double dueTime = 0;
    double lastCall = 0;
    int counter = 0;
    bool alive = true;
};

struct Sniffer {
    XPLMKeySniffer_f fn;
    int before;
    void* refcon;
};

struct CmdHandler {
    XPLMCommandCallback_f fn;
    int before;
    void* refcon;
};

struct Command {
    std::string name, description;
    bool builtIn = false;
    bool removed = false;  // XPLMFindCommand no longer finds it
    std::vector<CmdHandler> handlers;
};

struct DataRef {
    std::string name;
    int types = 0;
    bool alive = true;
    int i = 0;
    float f = 0;
    double d = 0;
    std::vector<float> vf;
    std::vector<int> vi;
    std::string bytes;
};

struct Menu {
    std::string name;
    Menu* parent = nullptr;
    int parentItem = -1;
    XPLMMenuHandler_f handler = nullptr;
    void* menuRef = nullptr;
    bool root = false;
    bool alive = true;
    struct Item {
        std::string name;
        void* itemRef = nullptr;
        Menu* sub = nullptr;
    };
    std::vector<Item> items;
};

struct State {
    std::mutex mtx;
    std::thread::id mainThread;
    bool haveMainThread = false;

    std::string root;
    std::string xplPath;
    EntryPoints ep;
    void* dl = nullptr;
    bool started = false;
    bool enabled = false;
    Identity identity;
    std::vector<std::string> features;

    double elapsed = 0;
    std::int64_t frame = 0;

    std::vector<std::string> violations;
    std::vector<std::string> leaks;

    std::vector<LogLine> log;
    std::map<std::thread::id, std::string> partial;
    std::vector<std::string> logFaults;
    std::function<void()> beforeStop;
    bool linked = false;  // the entry points came from setEntryPoints
    CallTimes times;
    std::string logPath;  // Log.txt, opened for each line so that no descriptor outlives a line

    std::deque<FlightLoop> loops;
    std::vector<Sniffer> sniffers;
    std::deque<Command> commands;
    std::deque<DataRef> datarefs;
    std::map<std::string, DataRef*> drByName;
    std::deque<Menu> menus;
    std::map<void*, std::unique_ptr<int>> probes;  // handle -> the cell it points at
    int reloadRequests = 0;
    ReloadScript reloadScript;
    bool reloadDue = false;     // a reload was asked for in this frame
    int reloadsPerformed = 0;
    // The pilot clients' status values taken away by a reload, given back at clientBackAt.
    std::map<std::string, int> clientsDown;
    double clientBackAt = -1;   // scenario time; negative: they stay down
    BridgeEmulation bridge;
    double bridgeWroteAt = -1e9;       // scenario time of the last xpilot.json
    double bridgeReconnectAt = -1;     // scenario time; negative: nothing to do
    std::string bridgeLast;            // its "lastResult"
    std::vector<std::string> bridgeTaken;
    std::string throwIn;  // the SDK function whose next call throws (empty: none)
    bool inLifecycle = false;  // the plug-in's start, enable, disable or stop runs
    bool afterStop = false;    // its stop returned (until the next start or reset)
};

State& st();
// Appends a line to Log.txt when there is a root. mtx held.
void appendLogFile(const std::string& line);
// Records a threading violation when the caller is not the main thread, and throws when a test
// asked this SDK function to (throwInNextCall). Every SDK function calls it first. mtx held.
void checkThread(const char* fn);
void addViolation(const std::string& what);  // mtx held
// A window's draw callback runs (the only time the simulator has its context set up for drawing).
bool inDrawCallback();  // mtx held
// The calls the simulator refuses inside a draw callback (objects and instances). mtx held.
void checkNotDrawing(const char* fn);
Command* findCommand(const std::string& name);  // mtx held
Menu* pluginsMenu();                            // mtx held
DataRef* dataRef(const std::string& name, int types);  // creates or retypes; mtx held
// The camera: its start state, what is left controlled at stop, and the plug-in's callback once
// per frame (mtx not held; it takes it).
void resetCamera();                               // mtx held
void cameraLeaks(std::vector<std::string>& out);  // mtx held
void runCamera();

}  // namespace xpsim::detail

