// xpsim: a headless stand-in for the simulator's side of the plug-in interface.
// It defines the SDK functions the plug-in calls, enforces the SDK's rules (main thread only,
// matching unregisters, nothing left behind at stop) and offers a test API to drive it.
#pragma once
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#pragma GCC visibility push(default)
namespace xpsim {

struct EntryPoints {
    int (*start)(char*, char*, char*) = nullptr;
    void (*stop)() = nullptr;
    int (*enable)() = nullptr;
    void (*disable)() = nullptr;
    void (*message)(int, int, void*) = nullptr;
};

// A fake simulator installation in a folder.
struct Tree {
    std::string root;       // ends without "/"
    std::string pluginDir;  // root/Resources/plugins/Stoplume
    std::string xplPath;    // pluginDir/lin_x64/Stoplume.xpl
};

struct LogLine {
    std::string text;  // without the newline
    std::thread::id thread;
    bool mainThread = false;
};

struct Identity {
    std::string name, signature, description;
};

struct CommandInfo {
    std::string name, description;
    int handlers = 0;
};

// Forgets everything: registrations, datarefs, log, violations, the tree. Call between tests.
void reset();

// Creates the folders of a fake installation under root and points the simulator at it.
Tree makeTree(const std::string& root);
// The simulator's folder (XPLMGetSystemPath gives it with a trailing "/").
void setRoot(const std::string& root);
std::string root();
// The file path XPLMGetPluginInfo reports for the plug-in (may be empty or outside the root).
void setPluginPath(const std::string& xplPath);

// The plug-in: linked into the test program, or loaded from a built .xpl with dlopen.
void setEntryPoints(const EntryPoints& ep);
bool loadPlugin(const std::string& xplPath, std::string* error);
void unloadPlugin();

// Lifecycle as the simulator drives it. start() makes the calling thread the main thread.
void start();
void enable();
void disable();
void stop();
bool started();
bool enabled();
void sendMessage(int message, void* param = nullptr);

// One frame: due flight loops are called with the elapsed time advanced by dt.
void runFrame(float dt = 1.0f / 60.0f);
void runFrames(int n, float dt = 1.0f / 60.0f);
float elapsed();
std::int64_t frame();

// Datarefs; setting one that does not exist makes it appear (as another plug-in's would).
void setInt(const std::string& name, int v);
void setFloat(const std::string& name, float v);
void setDouble(const std::string& name, double v);
void setFloatArray(const std::string& name, const std::vector<float>& v);
void setIntArray(const std::string& name, const std::vector<int>& v);
void setBytes(const std::string& name, const std::string& bytes);
// Makes a dataref vanish: finding it gives null, old handles read 0.
void removeDataRef(const std::string& name);
bool hasDataRef(const std::string& name);

// Input. key() returns true when no sniffer consumed the key (it reached the simulator).
bool key(char c, int flags, unsigned char vk);
void pressCommand(const std::string& name);           // begin and end at once
void commandPhase(const std::string& name, int phase);  // one phase: 0 begin, 1 continue, 2 end
// Chooses a menu item by path ("Plugins/Stoplume/Show control panel"); false when none.
bool clickMenu(const std::string& path);
// Calls the handler of the submenu at path with any item reference (null included).
bool invokeMenuHandler(const std::string& menuPath, void* itemRef);

// What the plug-in did.
Identity identity();
std::vector<std::string> featuresEnabled();
std::vector<LogLine> logLines();
std::vector<std::string> logTexts();  // just the texts
int flightLoopCount();
int keySnifferCount();
int probeCount();
std::vector<CommandInfo> commands();  // commands created or known, with plug-in handler counts
std::vector<std::string> menuItems(); // every menu item path below Plugins
int reloadRequests();

// Rule breaks recorded so far, leaks at stop included ("leak: ...").
std::vector<std::string> violations();
std::vector<std::string> leaks();
void clearViolations();
void recordViolation(const std::string& what);

}  // namespace xpsim
#pragma GCC visibility pop
