// xpsim: a headless stand-in for the simulator's side of the plug-in interface.
// It defines the SDK functions the plug-in calls, enforces the SDK's rules (main thread only,
// matching unregisters, nothing left behind at stop, drawing only in draw callbacks and the state
// each hands back, no call after the stop) and offers a test API to drive it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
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

// Every path of this API is UTF-8, as the simulator takes them, also on Windows; this is the file
// system's path of one (a narrow std::filesystem path would be read in the ANSI code page there).
inline std::filesystem::path u8(const std::string& utf8)
{
    return std::filesystem::u8path(utf8);
}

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

// Input. key() returns true when no layer took the key (it reached the simulator): the sniffers
// registered before the windows, the window with the keyboard focus, then the sniffers registered
// after the windows.
bool key(char c, int flags, unsigned char vk);
// A command's phases; true when no handler stopped it (it reached the simulator's own handling).
bool pressCommand(const std::string& name);           // begin and end at once
bool commandPhase(const std::string& name, int phase);  // one phase: 0 begin, 1 continue, 2 end
// Chooses a menu item by path ("Plugins/Stoplume/Show control panel"); false when none.
bool clickMenu(const std::string& path);
// Calls the handler of the submenu at path with any item reference (null included).
bool invokeMenuHandler(const std::string& menuPath, void* itemRef);

// What the plug-in did.
Identity identity();
std::vector<std::string> featuresEnabled();
std::vector<LogLine> logLines();
std::vector<std::string> logTexts();  // just the texts
void clearLog();                      // forgets the lines recorded so far (Log.txt keeps them)
// What broke the one-call-one-line form of the log since the last reset: a call whose text ends a
// line before its end (a message with a line end inside), a recorded line with a control byte in it,
// and, at the time of asking, a thread's partial line that never got its newline (a NUL inside a
// message cuts it there, so its end never arrives).
std::vector<std::string> logFaults();
// The texts that start with prefix ("Stoplume: " for the plug-in's own lines, "Stoplume[imgui]: "
// for its user-interface host's).
std::vector<std::string> logTextsWith(const std::string& prefix);
int flightLoopCount();
int keySnifferCount();
int probeCount();
std::vector<CommandInfo> commands();  // commands created or known, with plug-in handler counts
std::vector<std::string> menuItems(); // every menu item path below Plugins
int reloadRequests();
// Takes a command out of the simulator (a version without it): XPLMFindCommand gives null.
void removeCommand(const std::string& name);

// What the simulator's scenery reload does when the plug-in runs "sim/operation/reload_scenery".
// The reload runs at the end of the frame that asked for it: the frame loop stalls (the scenario
// clock jumps by stallS, so that the next flight-loop call sees the long frame), the pilot clients'
// link-status datarefs read 0 (xPilot, swift, XSquawkBox: those that exist) for clientDownS of the
// scenario clock and then get their values back (a negative time: they stay down), and message 104
// (scenery loaded) arrives before the next flight loop.
struct ReloadScript {
    double stallS = 0;
    double clientDownS = 0;
    bool message = true;
    bool sleepStall = false;  // also wait stallS of real time (runs whose plug-in reads the real clock)
};
void setReloadScript(const ReloadScript& script);
int reloadsPerformed();
// A stand-in for the xPilot bridge, the pilot client's companion plug-in, in a folder (the
// plug-in's APPDATA + "/Stoplume"): once a second of the scenario clock it rewrites xpilot.json
// ("ts" xpsim's wall clock, "canReconnect", "callsign", "type", "connected" from xPilot's status
// dataref, "io", "lastResult"); when it finds a per-type go-ahead marker (xpilot-reload-<TYPE>.json)
// it removes it and, reconnectAfterS later, sets xPilot's status dataref to 1 again.
struct BridgeEmulation {
    std::string folder;  // empty: no bridge
    bool canReconnect = true;
    std::string callsign = "DLH123";
    std::string type = "B738";
    double reconnectAfterS = 5;
};
void emulateBridge(const BridgeEmulation& bridge);
// The go-ahead markers the emulated bridge took, by file name, in order.
std::vector<std::string> bridgeGoAheadsTaken();

// xpsim's wall clock for a plug-in linked into the test program: a fixed epoch plus the scenario
// clock in whole seconds, so that stalls and frames move it (XPLMGetElapsedTime's clock).
std::int64_t wallClock();
constexpr std::int64_t kWallClockEpoch = 1700000000;

// Fault injection: the next call of the named SDK function throws std::runtime_error out into the
// plug-in's code, as an exception raised inside the plug-in's step would (a boundary must hold).
void throwInNextCall(const std::string& sdkFunction);

// The wall-clock time the plug-in took in the simulator's calls, as a frame and a stop would
// show it to the user: the longest flight-loop callback (and the frame it ran in), how many took
// longer than 50 ms, and the last stop and disable. Kept since the last reset().
struct CallTimes {
    double worstFlightLoopMs = 0;
    std::int64_t worstFrame = 0;
    int flightLoopsOver50Ms = 0;
    std::int64_t flightLoopCalls = 0;
    double stopMs = 0;
    double disableMs = 0;
    double stopAtS = 0;  // when the last stop began, in seconds of the steady clock (CLOCK_MONOTONIC)
};
CallTimes callTimes();

// Rule breaks recorded so far, leaks at stop included ("leak: ...").
std::vector<std::string> violations();
std::vector<std::string> leaks();
// Called at the start of every stop() while the plug-in linked into the test program (not one
// loaded with loadPlugin) is started, before its disable: the checks of what a running plug-in
// holds look at it there. Empty: nothing.
void setBeforeStop(std::function<void()> hook);
// The plug-in linked into the test program runs (setEntryPoints, started).
bool linkedPluginStarted();
void clearViolations();
void recordViolation(const std::string& what);
// Forgets that the plug-in's stop returned, so that a call after it is a violation again only
// after the next stop (test programs call it before each case, whose code may run the plug-in's
// functions on a simulator that a case before it stopped).
void forgetStop();

// The joystick: the simulator's axis values (0..1 each; 100 axes at rest at 0.5 after reset).
void setJoystickAxis(int axis, float value);

// --- Camera ---
// One camera. While the plug-in controls it, its callback is called once per frame (after the
// flight loops, before drawing) with the last position (NaN in strict mode, as the SDK leaves the
// contents undefined); a return of 0 gives the camera back. Releasing it without holding it, or
// keeping it at stop, is recorded as a violation.
struct CameraPos {
    float x, y, z, pitch, heading, roll, zoom;
};
bool cameraControlled();   // by the plug-in
int cameraControlCalls();  // XPLMControlCamera calls so far
CameraPos camera();        // the camera as the last frame left it
std::vector<CameraPos> cameraPositions();  // every position the plug-in's callback wrote, in order
void clearCameraPositions();
// The user picks another view: the plug-in's callback hears it lose control (position null).
void userChangesView();
// Another plug-in takes the camera (the plug-in's callback hears it lose control) or gives it back.
void otherPluginTakesCamera();
void otherPluginReleasesCamera();
void setStrictCamera(bool on);

// --- The world: earth model, terrain, local origin ---
// xpsim's local frame is a tangent plane at the origin (sea level) on a sphere of 6378137 m:
// x east, y up, z south. XPLMWorldToLocal and XPLMLocalToWorld are exact inverses.
// Terrain elevation in metres by latitude and longitude; false = no terrain there (a probe miss).
// Without a terrain the ground is flat at sea level.
void setTerrain(std::function<bool(double lat, double lon, double* elev)> fn);
void setFlatTerrain(double elev);
// A plane through (lat0, lon0, elev0) rising riseNorth and riseEast metres per metre.
void setSlopedTerrain(double lat0, double lon0, double elev0, double riseNorth, double riseEast);
// A round hole in the current terrain where probes miss.
void addTerrainHole(double lat, double lon, double radiusM);
// Replaces the terrain (holes included) by base.
void clearTerrainHoles(std::function<bool(double, double, double*)> base);
// Every probe misses before this frame (terrain that loads late).
void setTerrainLoadsAtFrame(std::int64_t frame);
bool terrainElevation(double lat, double lon, double* elev);
// Moves the local origin; instances keep their local numbers, as in the simulator.
void shiftOrigin(double lat, double lon);
void originOf(double* lat, double* lon);
int originShiftCount();

// --- Objects and instances ---
// Refuse absolute paths in XPLMLoadObject (a violation).
void setStrictObjectPaths(bool on);
// A load of a file whose bytes equal those of an object already purged hands that object's
// handle back, as the simulator's cache may.
void setRecycleObjectHandles(bool on);
// The next n XPLMCreateInstance calls fail (return null).
void failNextInstances(int n);
// Marks a draw callback running: the object and instance calls are then violations, drawing and
// the view datarefs are allowed.
void setDrawing(bool on);

struct ObjectInfo {
    void* handle = nullptr;
    std::string path;  // relative to the root when inside it
    int refs = 0;
    int instances = 0;
    bool purged = false;
    std::string texture;
    std::vector<std::vector<std::string>> lights;  // LIGHT_NAMED / LIGHT_PARAM lines, split at blanks
    std::vector<std::string> droppedLights;        // LIGHT_NAMED names lights.txt does not know
};

struct InstanceInfo {
    void* handle = nullptr;
    void* objectHandle = nullptr;
    std::string object;  // the object's path
    bool everSet = false;
    int setCount = 0;
    std::int64_t createdFrame = 0;
    float x = 0, y = 0, z = 0, pitch = 0, heading = 0, roll = 0;
    double setOriginLat = 0, setOriginLon = 0;        // the origin it was last set under
    double latWhenSet = 0, lonWhenSet = 0, altWhenSet = 0;  // where it was meant to stand
    double latNow = 0, lonNow = 0, altNow = 0;        // where its local numbers put it now
    bool parked = false;                              // set at y = -100000 (out of sight)
    bool overTerrain = false;
    double heightAboveTerrain = 0;                    // at its position when set
};

std::vector<ObjectInfo> objects();  // loaded (not purged) objects
// Reads an OBJ file as XPLMLoadObject would (one header, known commands, counts that match the
// points and indices given); false with why when the simulator would refuse it.
bool checkObjFile(const std::string& path, std::string* why);
bool objectInfo(void* handle, ObjectInfo* out);
int objectRefsHeld();  // load references the plug-in holds, over every object
std::vector<InstanceInfo> instances();  // live instances
// Instance records xpsim holds: the live ones only (a destroyed instance is freed).
std::size_t instanceRecords();
bool instanceInfo(void* handle, InstanceInfo* out);
// Live instances of the object with this file name ("stopbar_body.obj").
std::vector<InstanceInfo> instancesOf(const std::string& fileName);
// Live instances of a generated family ("stopbar_light") in a band ("day"; empty = any).
std::vector<InstanceInfo> instancesOfFamily(const std::string& family, const std::string& band);
std::vector<InstanceInfo> parkedInstances();
std::string objectFileName(const std::string& path);
// "<family>[_g<N>]_<band>.obj" split into its family and band.
bool familyAndBand(const std::string& path, std::string* family, std::string* band);
double metresNorthToDegrees(double m);

// --- The installation's airport lights ---
struct AirportLightOptions {
    bool writeLightsTxt = true;
    std::set<std::string> omitNames;    // light names left out of lights.txt
    std::vector<std::string> extraNames;
    std::set<std::string> omitFiles;    // "fast/inset_hold_short_Y.obj" and the like
};
// Writes Resources/bitmaps/world/lites/lights.txt and the apt_lights/fast and slow objects.
void installAirportLights(const Tree& tree, const AirportLightOptions& options = AirportLightOptions());
std::vector<std::string> airportLightNames();
std::string airportLightsFolder(const Tree& tree);

// A top-down PNG map of every live instance (size x size pixels): red stop-bar and REL lights,
// amber IHP and lead-on amber, green FTG and lead-on green, grey fixture bodies, blue marker
// arrows, hollow magenta boxes for lights parked out of sight; under them, in muted colours, the
// runways, pavement and taxi network of the tree's apt.dat files; over them the labels, a north
// arrow and a scale bar.
struct MapLabel {
    std::string text;
    double lat = 0, lon = 0;  // the point it stands beside
};
struct LightsView {
    double lat = 0, lon = 0;  // the centre
    double halfWidthM = 0;    // 0: fit every instance with a margin (without any: the labels, the layout)
    std::vector<MapLabel> labels = {};
};
bool writeLightsPng(const std::string& path, int size = 800, const LightsView& view = LightsView());


// --- Screen, windows, input and drawing ---
// The screen in global boxels (the origin need not be 0, 0), the native pixels per boxel and the
// viewport's lower left corner in native pixels. The view datarefs follow.
void setScreen(int left, int top, int right, int bottom, float scale = 1.0f, int viewportX = 0, int viewportY = 0);

struct WindowInfo {
    void* id = nullptr;
    std::string title;
    int left = 0, top = 0, right = 0, bottom = 0;  // global boxels
    bool visible = false;
    int decoration = 0, layer = 0;
    bool hasLimits = false;
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    bool focused = false;
    std::int64_t z = 0;  // larger is in front
};
std::vector<WindowInfo> windows();  // live windows, in creation order
bool windowInfo(const std::string& title, WindowInfo* out);
// The next n XPLMCreateWindowEx calls fail (return null).
void failNextWindows(int n);
// The user drags the window's edge: the size is kept within its resizing limits (left, top stay).
bool userResize(const std::string& title, int width, int height);
// The user clicks the window's close box: the simulator hides it and tells the plug-in nothing.
bool userCloses(const std::string& title);

// The mouse, in global boxels. A press goes to the topmost visible window under the point that
// takes it; its drags and its release go to that window. A press anywhere but in the window that
// holds the keyboard focus takes the focus away (that window hears it losing focus).
void mouseMove(int x, int y);
void mouseDown(int x, int y, bool right = false);
void mouseDrag(int x, int y);
void mouseUp(int x, int y);
void wheel(int x, int y, int axis, int clicks);
// Press at a point, run `framesHeld` frames, release, run one frame.
void click(int x, int y, int framesHeld = 1);
// A point given from a window's top left corner (x right, y down) in global boxels.
void windowPoint(const std::string& title, int dx, int dy, int* x, int* y);
// A key pressed and released (down, frames, up, one frame), with modifier flags.
void pressKey(unsigned char vk, char c = 0, int mods = 0, int framesHeld = 1);
// Each character typed as a key stroke (down and up), one frame after each.
void typeText(const std::string& text);

// What XPLMSetGraphicsState was last given.
struct GraphicsState {
    int fog = -1, texUnits = -1, lighting = -1, alphaTest = -1, blending = -1, depthTest = -1, depthWrite = -1;
    int calls = 0;
};
GraphicsState graphicsState();

// Drawing. The visible windows are drawn every frame into one screen-sized framebuffer through a
// headless OpenGL context (EGL on surfaceless Mesa). Without one (or with XPSIM_NO_GL set) the draw
// callbacks still run and their GL calls go nowhere; glAvailable() then says why.
bool glAvailable(std::string* why = nullptr);
// The OpenGL state a window's draw callback handed back, read as it returned (with a GL context).
// The simulator expects texture 0 on unit 0, unit 0 active, no client array enabled, every stack
// at the depth it handed over (1 for the matrices, 0 for the attributes) and its unpack state
// (row length 512, alignment 1) back; each difference is also recorded as a violation.
struct DrawEndState {
    int texture0 = 0;
    int activeUnit = 0;  // 0 for GL_TEXTURE0
    std::vector<std::string> clientArrays;  // enabled ones, by name ("GL_VERTEX_ARRAY")
    int clientAttribStack = 0, attribStack = 0, modelviewStack = 0, projectionStack = 0;
    int unpackRowLength = 0, unpackAlignment = 0;
    std::int64_t frame = 0;  // the frame it was drawn in
};
bool lastDrawEnd(const std::string& title, DrawEndState* out);
struct Image {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;  // rows from the top
    bool pixel(int x, int y, unsigned char* r, unsigned char* g, unsigned char* b) const;
};
// The whole screen as the last frame left it.
bool screenImage(Image* out);
// One window's part of the screen: its own area, or with the simulator's decoration around it.
bool windowImage(const std::string& title, Image* out, bool withDecoration = false);
bool writePng(const Image& image, const std::string& path);
// Where a text stands in a window's last picture, found as the pilot finds a label: set in the
// simulator's Roboto (bold or regular, px boxels high, as Dear ImGui lays a line out) and matched
// against the window's pixels. The box is from the window's top left, in boxels. False (why says)
// without a picture, when nothing matches well, or when the text is shown more than once.
struct TextMatch {
    int x = 0, y = 0, w = 0, h = 0;
    float score = 0;  // 1 is the text exactly
};
bool findText(const std::string& title, const std::string& text, bool bold, float px, TextMatch* out,
              std::string* why = nullptr);
// screen.png and one crop per visible window (with its decoration) into dir, named by the given
// names for the window titles ({"Stoplume": "panel"} writes panel.png). False without GL.
bool writeScreenshots(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& names,
                      const std::string& suffix = "");

}  // namespace xpsim
#pragma GCC visibility pop
