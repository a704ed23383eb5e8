// XPLMDisplay: the key sniffer, the window table, screen bounds, the mouse and keyboard focus, and
// the dispatch of mouse, wheel, cursor and keys to windows as the simulator does it.
#include "display.h"

#include <algorithm>
#include <cctype>

using namespace xpsim::detail;

namespace xpsim::detail {

// A function-local static, so every caller shares one Display, made on first use.
Display& display()
{
    static Display d;
    return d;
}

void resetDisplay()
{
    // Restores the defaults: a 1920 by 1080 screen with y growing upward (top 1080, bottom 0),
    // scale 1, and no windows, focus or press target. The z counter restarts at 1 and the view
    // datarefs are republished to match.
    Display& d = display();
    d.windows.clear();
    d.screenL = 0;
    d.screenT = 1080;
    d.screenR = 1920;
    d.screenB = 0;
    d.scale = 1.0f;
    d.vpX = d.vpY = 0;
    d.mouseX = d.mouseY = 0;
    d.focus = d.pressTarget = d.drawingNow = nullptr;
    d.pressRight = false;
    d.nextZ = 1;
    d.failWindows = 0;
    d.graphics = GraphicsState();
    d.drawEnds.clear();
    // sdkBound holds, per texture unit, the number last bound through XPLMBindTexture2d; zero
    // means none.
    std::fill(std::begin(d.sdkBound), std::end(d.sdkBound), 0);
    publishViewDatarefs();
}

void displayLeaks(std::vector<std::string>& out)
{
    // Destroyed windows stay in the table marked not alive, so only the ones still alive count as
    // leaks.
    for (const Window& w : display().windows)
        if (w.alive)
            out.push_back("leak: window \"" + w.title + "\" not destroyed");
}

// Resolves a handle by comparing its address against the table entries. A null, a destroyed and an
// unknown handle each record a distinct violation and return null. Callers already hold the mutex.
Window* liveWindow(XPLMWindowID id, const char* fn)
{
    if (!id) {
        addViolation(std::string(fn) + " with a null window");
        return nullptr;
    }
    for (Window& w : display().windows)
        if (&w == id) {
            if (w.alive)
                return &w;
            addViolation(std::string(fn) + " on a destroyed window");
            return nullptr;
        }
    addViolation(std::string(fn) + " on an unknown window");
    return nullptr;
}

void publishViewDatarefs()
{
    // Publishes an identity modelview, an orthographic projection that maps the screen bounds onto
    // -1..1, and a viewport in pixels equal to the bounds times scale. Example: 0..1920 by 0..1080
    // at scale 1.5 gives ortho[0] = 2/1920, ortho[12] = -1 and viewport {vpX, vpY, vpX+2880,
    // vpY+1620}.
    const Display& d = display();
    const float l = float(d.screenL), r = float(d.screenR), t = float(d.screenT), b = float(d.screenB);
    std::vector<float> ortho(16, 0.0f);
    ortho[0] = 2.0f / (r - l);
    ortho[5] = 2.0f / (t - b);
    ortho[10] = -1.0f;
    ortho[12] = -(r + l) / (r - l);
    ortho[13] = -(t + b) / (t - b);
    ortho[15] = 1.0f;
    std::vector<float> identity(16, 0.0f);
    identity[0] = identity[5] = identity[10] = identity[15] = 1.0f;
    // Adding 0.5 before truncating rounds a non-negative size to the nearest pixel.
    const int wPx = int(float(d.screenR - d.screenL) * d.scale + 0.5f);
    const int hPx = int(float(d.screenT - d.screenB) * d.scale + 0.5f);
    dataRef("sim/graphics/view/modelview_matrix", xplmType_FloatArray)->vf = identity;
    dataRef("sim/graphics/view/projection_matrix", xplmType_FloatArray)->vf = ortho;
    dataRef("sim/graphics/view/viewport", xplmType_IntArray)->vi = {d.vpX, d.vpY, d.vpX + wPx, d.vpY + hPx};
}

namespace {
bool inside(const Window& w, int x, int y)
{
    // Left and top edges are inside, right and bottom edges outside, with y growing upward. For
    // left 0, right 100, top 200, bottom 100, the point (0, 200) hits, while x 100 or y 100
    // misses.
    return x >= w.left && x < w.right && y <= w.top && y > w.bottom;
}

// Visible windows under the point, front first.
std::vector<Window*> windowsAt(int x, int y)
{
    std::vector<Window*> out;
    for (Window& w : display().windows)
        if (w.alive && w.visible && inside(w, x, y))
            out.push_back(&w);
    // A higher z is nearer the front. z comes from nextZ at creation or on bring-to-front, so the
    // most recently raised window sorts first.
    std::sort(out.begin(), out.end(), [](const Window* a, const Window* b) { return a->z > b->z; });
    return out;
}

// Moves the keyboard focus; the window losing it hears one key call with losingFocus set.
void moveFocus(Window* to)
{
    // The target is read under the lock and the callback runs after the lock is released, so the
    // callback can call back into the API without blocking on the non-recursive mutex.
    Window* from = nullptr;
    XPLMHandleKey_f fn = nullptr;
    void* refcon = nullptr;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        Display& d = display();
        // Moving focus to the window that already holds it makes no call. A destroyed former
        // holder gets no losing-focus call either.
        if (d.focus == to)
            return;
        from = d.focus;
        d.focus = to;
        if (from && from->alive) {
            fn = from->params.handleKeyFunc;
            refcon = from->params.refcon;
        }
    }
    if (fn)
        fn(from, 0, 0, 0, refcon, 1);
}

// Input is dispatched to windows only when the plug-in has started and is enabled.
bool pluginRunning()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return st().started && st().enabled;
}

// Calls the right- or left-click handler according to right, and reports through taken whether it
// returned nonzero. If the window was destroyed meanwhile, no call is made and taken keeps the
// caller's value.
void sendClick(Window* w, int x, int y, int status, bool right, bool* taken)
{
    XPLMHandleMouseClick_f fn = nullptr;
    void* refcon = nullptr;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        if (!w->alive)
            return;
        fn = right ? w->params.handleRightClickFunc : w->params.handleMouseClickFunc;
        refcon = w->params.refcon;
    }
    const int r = fn ? fn(w, x, y, status, refcon) : 0;
    if (taken)
        *taken = r != 0;
}
}  // namespace

// Returns true whenever a live window holds focus, and false when none does, leaving the key for
// the caller to route elsewhere.
bool keyToFocusedWindow(char c, int flags, unsigned char vk)
{
    XPLMHandleKey_f fn = nullptr;
    Window* w = nullptr;
    void* refcon = nullptr;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        w = display().focus;
        if (!w || !w->alive)
            return false;
        fn = w->params.handleKeyFunc;
        refcon = w->params.refcon;
    }
    // The virtual key is narrowed to char as the callback takes it, and the final 0 means this is
    // not a losing-focus call.
    if (fn)
        fn(w, c, flags, char(vk), refcon, 0);
    return true;
}

// Only the frontmost visible window under the mouse gets the cursor call, and its return value is
// ignored.
void dispatchCursor()
{
    XPLMHandleCursor_f fn = nullptr;
    Window* w = nullptr;
    void* refcon = nullptr;
    int x, y;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        x = display().mouseX;
        y = display().mouseY;
        std::vector<Window*> under = windowsAt(x, y);
        if (under.empty())
            return;
        w = under.front();
        fn = w->params.handleCursorFunc;
        refcon = w->params.refcon;
    }
    if (fn)
        fn(w, x, y, refcon);
}

}  // namespace xpsim::detail

XPLM_API int XPLMRegisterKeySniffer(XPLMKeySniffer_f inCallback, int inBeforeWindows, void* inRefcon)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMRegisterKeySniffer");
    if (!inCallback) {
        addViolation("XPLMRegisterKeySniffer with a null callback");
        return 0;
    }
    // Registrations are appended in order and duplicates are kept as separate entries.
    st().sniffers.push_back(Sniffer{inCallback, inBeforeWindows, inRefcon});
    return 1;
}

XPLM_API int XPLMUnregisterKeySniffer(XPLMKeySniffer_f inCallback, int inBeforeWindows, void* inRefcon)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMUnregisterKeySniffer");
    auto& sn = st().sniffers;
    for (auto it = sn.begin(); it != sn.end(); ++it) {
        // Only the first entry matching callback, before-flag and refcon is removed; a second
        // identical registration stays.
        if (it->fn == inCallback && it->before == inBeforeWindows && it->refcon == inRefcon) {
            sn.erase(it);
            return 1;
        }
    }
    addViolation("XPLMUnregisterKeySniffer does not match a registered sniffer");
    return 0;
}

XPLM_API XPLMWindowID XPLMCreateWindowEx(XPLMCreateWindow_t* inParams)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMCreateWindowEx");
    if (!inParams) {
        addViolation("XPLMCreateWindowEx with null parameters");
        return nullptr;
    }
    // structSize must equal this build's struct size exactly; any other size is refused with a
    // violation.
    if (inParams->structSize != int(sizeof(XPLMCreateWindow_t))) {
        addViolation("XPLMCreateWindowEx with structSize " + std::to_string(inParams->structSize) + ", expected " +
                     std::to_string(sizeof(XPLMCreateWindow_t)));
        return nullptr;
    }
    const XPLMCreateWindow_t& p = *inParams;
    if (!p.drawWindowFunc || !p.handleMouseClickFunc || !p.handleKeyFunc || !p.handleCursorFunc ||
        !p.handleMouseWheelFunc || !p.handleRightClickFunc) {
        addViolation("XPLMCreateWindowEx with a null callback");
        return nullptr;
    }
    Display& d = display();
    // A count set by failNextWindows makes that many creations return null without recording a
    // violation.
    if (d.failWindows > 0) {
        d.failWindows -= 1;
        return nullptr;
    }
    Window w;
    w.params = p;
    w.left = p.left;
    w.top = p.top;
    w.right = p.right;
    w.bottom = p.bottom;
    w.visible = p.visible != 0;
    // Each new window takes the next z, so it opens in front of every existing window.
    w.z = d.nextZ++;
    d.windows.push_back(w);
    // The handle is the address of the stored Window, which is what liveWindow compares against.
    return &d.windows.back();
}

XPLM_API void XPLMDestroyWindow(XPLMWindowID inWindowID)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMDestroyWindow");
    Window* w = liveWindow(inWindowID, "XPLMDestroyWindow");
    if (!w)
        return;
    Display& d = display();
    // Destroying a window inside its own draw is recorded but still carried out.
    if (d.drawingNow == w)
        addViolation("XPLMDestroyWindow inside the window's own draw callback");
    // The entry stays in the table, so later calls with this handle report a destroyed window
    // rather than an unknown one.
    w->alive = false;
    w->visible = false;
    // Clearing focus and the press target here keeps keys and releases from reaching a dead
    // window; focus is dropped without a losing-focus call.
    if (d.focus == w)
        d.focus = nullptr;
    if (d.pressTarget == w)
        d.pressTarget = nullptr;
}

XPLM_API void XPLMSetWindowTitle(XPLMWindowID inWindowID, const char* inWindowTitle)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMSetWindowTitle");
    if (Window* w = liveWindow(inWindowID, "XPLMSetWindowTitle"))
        w->title = inWindowTitle ? inWindowTitle : "";
}

XPLM_API void XPLMSetWindowResizingLimits(XPLMWindowID inWindowID, int inMinWidthBoxels, int inMinHeightBoxels,
                                          int inMaxWidthBoxels, int inMaxHeightBoxels)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMSetWindowResizingLimits");
    if (Window* w = liveWindow(inWindowID, "XPLMSetWindowResizingLimits")) {
        // The limits are only stored here; userResize is what applies them.
        w->hasLimits = true;
        w->minW = inMinWidthBoxels;
        w->minH = inMinHeightBoxels;
        w->maxW = inMaxWidthBoxels;
        w->maxH = inMaxHeightBoxels;
    }
}

XPLM_API void XPLMGetScreenBoundsGlobal(int* outLeft, int* outTop, int* outRight, int* outBottom)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMGetScreenBoundsGlobal");
    const Display& d = display();
    if (outLeft)
        *outLeft = d.screenL;
    if (outTop)
        *outTop = d.screenT;
    if (outRight)
        *outRight = d.screenR;
    if (outBottom)
        *outBottom = d.screenB;
}

XPLM_API void XPLMGetScreenSize(int* outWidth, int* outHeight)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMGetScreenSize");
    const Display& d = display();
    // The size is derived from the bounds, so the defaults give 1920 by 1080.
    if (outWidth)
        *outWidth = d.screenR - d.screenL;
    if (outHeight)
        *outHeight = d.screenT - d.screenB;
}

XPLM_API void XPLMGetWindowGeometry(XPLMWindowID inWindowID, int* outLeft, int* outTop, int* outRight,
                                    int* outBottom)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMGetWindowGeometry");
    Window* w = liveWindow(inWindowID, "XPLMGetWindowGeometry");
    // A bad handle still writes zero to every output that was asked for.
    if (outLeft)
        *outLeft = w ? w->left : 0;
    if (outTop)
        *outTop = w ? w->top : 0;
    if (outRight)
        *outRight = w ? w->right : 0;
    if (outBottom)
        *outBottom = w ? w->bottom : 0;
}

XPLM_API void XPLMSetWindowGeometry(XPLMWindowID inWindowID, int inLeft, int inTop, int inRight, int inBottom)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMSetWindowGeometry");
    if (Window* w = liveWindow(inWindowID, "XPLMSetWindowGeometry")) {
        w->left = inLeft;
        w->top = inTop;
        w->right = inRight;
        w->bottom = inBottom;
    }
}

XPLM_API int XPLMGetWindowIsVisible(XPLMWindowID inWindowID)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMGetWindowIsVisible");
    Window* w = liveWindow(inWindowID, "XPLMGetWindowIsVisible");
    return w && w->visible ? 1 : 0;
}

XPLM_API void XPLMSetWindowIsVisible(XPLMWindowID inWindowID, int inIsVisible)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMSetWindowIsVisible");
    if (Window* w = liveWindow(inWindowID, "XPLMSetWindowIsVisible"))
        w->visible = inIsVisible != 0;
}

XPLM_API void XPLMBringWindowToFront(XPLMWindowID inWindow)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMBringWindowToFront");
    if (Window* w = liveWindow(inWindow, "XPLMBringWindowToFront"))
        w->z = display().nextZ++;
}

XPLM_API void XPLMGetMouseLocationGlobal(int* outX, int* outY)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMGetMouseLocationGlobal");
    if (outX)
        *outX = display().mouseX;
    if (outY)
        *outY = display().mouseY;
}

XPLM_API void XPLMTakeKeyboardFocus(XPLMWindowID inWindow)
{
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        checkThread("XPLMTakeKeyboardFocus");
        // A null window is allowed and means that no window should hold focus.
        if (inWindow && !liveWindow(inWindow, "XPLMTakeKeyboardFocus"))
            return;
    }
    // The lock is released first because moveFocus takes it itself.
    moveFocus(static_cast<Window*>(inWindow));  // the window giving it up hears it losing focus
}

XPLM_API int XPLMHasKeyboardFocus(XPLMWindowID inWindow)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMHasKeyboardFocus");
    // A null window asks whether no window holds focus.
    if (!inWindow)
        return display().focus == nullptr ? 1 : 0;
    Window* w = liveWindow(inWindow, "XPLMHasKeyboardFocus");
    return w && display().focus == w ? 1 : 0;
}

namespace xpsim {

void setScreen(int left, int top, int right, int bottom, float scale, int viewportX, int viewportY)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    Display& d = display();
    d.screenL = left;
    d.screenT = top;
    d.screenR = right;
    d.screenB = bottom;
    // A scale of zero or less falls back to 1.
    d.scale = scale > 0 ? scale : 1.0f;
    d.vpX = viewportX;
    d.vpY = viewportY;
    publishViewDatarefs();
}

std::vector<WindowInfo> windows()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    std::vector<WindowInfo> out;
    for (const Window& w : display().windows) {
        if (!w.alive)
            continue;
        WindowInfo i;
        // The id equals the handle XPLMCreateWindowEx returned; the cast only drops const to fit
        // the handle type.
        i.id = const_cast<Window*>(&w);
        i.title = w.title;
        i.left = w.left;
        i.top = w.top;
        i.right = w.right;
        i.bottom = w.bottom;
        i.visible = w.visible;
        i.decoration = w.params.decorateAsFloatingWindow;
        i.layer = w.params.layer;
        i.hasLimits = w.hasLimits;
        i.minW = w.minW;
        i.minH = w.minH;
        i.maxW = w.maxW;
        i.maxH = w.maxH;
        i.focused = display().focus == &w;
        i.z = w.z;
        out.push_back(i);
    }
    return out;
}

// Searches live windows in table order, so among duplicate titles the first wins. It locks through
// windows(), so it must be called without the mutex held.
bool windowInfo(const std::string& title, WindowInfo* out)
{
    for (const WindowInfo& w : windows())
        if (w.title == title) {
            if (out)
                *out = w;
            return true;
        }
    return false;
}

void failNextWindows(int n)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    display().failWindows = n;
}

bool userResize(const std::string& title, int width, int height)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    for (Window& w : display().windows) {
        if (!w.alive || w.title != title)
            continue;
        if (w.hasLimits) {
            // Using std::max(min, max) as the upper bound keeps clamp's low <= high requirement.
            // Example: with min 100 and max 50, the width is clamped to 100..100.
            width = std::clamp(width, w.minW, std::max(w.minW, w.maxW));
            height = std::clamp(height, w.minH, std::max(w.minH, w.maxH));
        }
        // Left and top stay fixed and the bottom moves down, since y grows upward: top 500 and
        // height 200 give bottom 300.
        w.right = w.left + width;
        w.bottom = w.top - height;
        return true;
    }
    return false;
}

bool userCloses(const std::string& title)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    for (Window& w : display().windows) {
        // Undecorated windows are skipped, so they cannot be closed this way. Closing only hides
        // the window: no callback runs and it stays alive.
        if (!w.alive || w.title != title || w.params.decorateAsFloatingWindow == xplm_WindowDecorationNone)
            continue;
        w.visible = false;
        return true;
    }
    return false;
}

void mouseMove(int x, int y)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    display().mouseX = x;
    display().mouseY = y;
}

void mouseDown(int x, int y, bool right)
{
    // The position is stored first, and then the press is dispatched only while the plug-in runs.
    // If no window takes the press, no new press target is set.
    mouseMove(x, y);
    if (!pluginRunning())
        return;
    std::vector<Window*> under;
    Window* focus;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        under = windowsAt(x, y);
        focus = display().focus;
    }
    // A press outside the focused window, or on a window stacked above it, drops focus before any
    // click callback runs.
    if (focus && (under.empty() || under.front() != focus))
        moveFocus(nullptr);
    // Windows are offered the press front to back, and the first one that takes it becomes the
    // target of the drag and the release.
    for (Window* w : under) {
        bool taken = false;
        sendClick(w, x, y, xplm_MouseDown, right, &taken);
        if (taken) {
            std::lock_guard<std::mutex> lk(st().mtx);
            display().pressTarget = w;
            display().pressRight = right;
            return;
        }
    }
}

namespace {
// A drag or the release goes to the window that took the press.
void toPressTarget(int x, int y, int status)
{
    // Drags and releases skip both the running check and the hit test, so the window that took the
    // press gets them even after the mouse leaves it.
    mouseMove(x, y);
    Window* w;
    bool right;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        w = display().pressTarget;
        right = display().pressRight;
        // The target is cleared under the lock before the release is sent, so the release reaches
        // it only once.
        if (status == xplm_MouseUp)
            display().pressTarget = nullptr;
    }
    if (w)
        sendClick(w, x, y, status, right, nullptr);
}
}  // namespace

void mouseDrag(int x, int y)
{
    toPressTarget(x, y, xplm_MouseDrag);
}

void mouseUp(int x, int y)
{
    toPressTarget(x, y, xplm_MouseUp);
}

void wheel(int x, int y, int axis, int clicks)
{
    mouseMove(x, y);
    if (!pluginRunning())
        return;
    std::vector<Window*> under;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        under = windowsAt(x, y);
    }
    // Windows are offered the wheel front to back, and the first nonzero return stops the pass;
    // focus does not change.
    for (Window* w : under) {
        XPLMHandleMouseWheel_f fn;
        void* refcon;
        {
            std::lock_guard<std::mutex> lk(st().mtx);
            // A window destroyed by an earlier callback in this pass is skipped.
            fn = w->alive ? w->params.handleMouseWheelFunc : nullptr;
            refcon = w->params.refcon;
        }
        if (fn && fn(w, x, y, axis, clicks, refcon))
            return;
    }
}

void click(int x, int y, int framesHeld)
{
    // The sequence is press, hold for at least one frame (framesHeld of zero or less counts as 1),
    // release, then one more frame.
    mouseDown(x, y);
    runFrames(std::max(1, framesHeld));
    mouseUp(x, y);
    runFrame();
}

void windowPoint(const std::string& title, int dx, int dy, int* x, int* y)
{
    WindowInfo w;
    // Offsets are measured from the window's top-left, with dy downward: left 100, top 500, dx 10
    // and dy 20 give (110, 480).
    windowInfo(title, &w);
    *x = w.left + dx;
    *y = w.top - dy;
}

void pressKey(unsigned char vk, char c, int mods, int framesHeld)
{
    key(c, mods | xplm_DownFlag, vk);
    runFrames(std::max(1, framesHeld));
    key(c, mods | xplm_UpFlag, vk);
    runFrame();
}

void typeText(const std::string& text)
{
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Letters and digits send their uppercase character as the virtual key, a space sends
        // 0x20, and any other character sends 0. Each character is a down and an up followed by
        // one frame.
        const unsigned char vk = std::isalnum(u) ? static_cast<unsigned char>(std::toupper(u)) : u == ' ' ? 0x20 : 0;
        key(c, xplm_DownFlag, vk);
        key(c, xplm_UpFlag, vk);
        runFrame();
    }
}

GraphicsState graphicsState()
{
    std::lock_guard<std::mutex> lk(st().mtx);
    return display().graphics;
}

}  // namespace xpsim
