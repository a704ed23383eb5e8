// xpsim's screen: the window table, the mouse and keyboard focus, the screen's boxel bounds and
// native pixel scale, and the headless OpenGL context the windows are drawn into. Guarded by
// st().mtx like the rest of the state; the window callbacks are called without it.
#pragma once
#include "internal.h"

#include <XPLMDisplay.h>

namespace xpsim::detail {

struct Window {
    XPLMCreateWindow_t params{};  // the callbacks and the creation values
    int left = 0, top = 0, right = 0, bottom = 0;  // global boxels, y up
    bool visible = false;
    bool alive = true;
    std::string title;
    bool hasLimits = false;
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    std::int64_t z = 0;  // larger is in front
};

struct Display {
    std::deque<Window> windows;
    int screenL = 0, screenT = 1080, screenR = 1920, screenB = 0;  // global boxels
    float scale = 1.0f;                                            // native pixels per boxel
    int vpX = 0, vpY = 0;                                          // the viewport's lower left corner
    int mouseX = 0, mouseY = 0;
    Window* focus = nullptr;       // the window holding the keyboard focus
    Window* pressTarget = nullptr; // the window that took the current press
    bool pressRight = false;
    Window* drawingNow = nullptr;  // the window whose draw callback runs
    std::int64_t nextZ = 1;
    int failWindows = 0;
    int nextTexture = 1;  // texture numbers handed out without a GL context
    GraphicsState graphics;
    std::map<std::string, DrawEndState> drawEnds;  // by window title, the last draw's
    int sdkBound[8] = {};  // what XPLMBindTexture2d last bound on each unit: the simulator's cache
};

Display& display();
void resetDisplay();                               // mtx held
void displayLeaks(std::vector<std::string>& out);  // mtx held
// The live window behind a handle; records a violation for a null, unknown or destroyed one.
Window* liveWindow(XPLMWindowID id, const char* fn);  // mtx held
// The view datarefs matching the screen: modelview identity, projection ortho over the global
// bounds, viewport left, bottom, right, top in native pixels. mtx held.
void publishViewDatarefs();

// Keys after the sniffers: to the focused window (true), or nowhere (false: the simulator's).
bool keyToFocusedWindow(char c, int flags, unsigned char vk);
// Calls the cursor callback of the window under the mouse.
void dispatchCursor();
// Draws every visible window, back to front, into the screen (GL when there is a context).
void drawWindows();

// The headless GL context (EGL, surfaceless Mesa) sized for the screen; false when none can be
// had (the reason then says why). Main thread.
bool ensureGl(std::string* why);
bool glReady();
// Before one window's draw callback: viewport, projection and modelview as the simulator sets them,
// and its decoration; mtx not held.
void beginWindowGl(const Window& w, bool decorated);
void clearScreenGl();
void finishGl();
// The GL state outside the simulator's drawing: Begin notes it as the drawing (or a lifecycle call)
// left it; Check, at the next drawing or lifecycle call, records what changed and what was drawn
// in between as violations. Nothing without a context. mtx not held.
void glOutsideDrawBegin();
void glOutsideDrawCheck(const char* where);
// A texture the plug-in deleted while the simulator's cache of binds still holds it as bound
// (GL only). mtx not held.
void checkBoundTextures(const char* where);
// The framebuffer as RGB rows from the top, native pixels.
bool readFramebuffer(Image& out);
// The native pixel rectangle of a global boxel rectangle (x, y from the top left of the screen).
void boxelRectToPixels(int left, int top, int right, int bottom, int& x, int& y, int& w, int& h);
// The room the simulator's decoration takes around a round-rectangle window, in boxels.
constexpr int kDecoTitle = 24, kDecoEdge = 4;

}  // namespace xpsim::detail
