// The Dear ImGui host: two simulator windows (the control panel and the Follow-the-Greens card),
// their ImGui contexts, fonts and style, the translation of the window callbacks into ImGui input,
// and a fixed-function OpenGL renderer of ImGui's draw data. Main thread only.
#pragma once
#include <XPLMDisplay.h>

struct ImFont;
struct ImGuiContext;
struct ImGuiStyle;

namespace xpimgui {

using Builder = void (*)();

// Creates the panel context, fonts, style, view datarefs and the hidden panel window; true when
// the window exists.
bool init(Builder build);
// Creates the card context on the panel's fonts and the hidden card window. A second call keeps
// the first builder and returns true.
bool dialogInit(Builder build);
// Releases the focus, destroys both windows and both contexts.
void shutdown();
// Shows the panel when hidden, hides it when shown (giving the keyboard back).
void toggle();
bool visible();
// The card centred on the screen, at the top left, resized in place, hidden.
void dialogShow(int width, int height);
void dialogShowTopLeft(int width, int height);
void dialogResize(int width, int height);
void dialogHide();
bool dialogVisible();
// The loaded fonts; null when the file was missing.
ImFont* fontUI();
ImFont* fontBold();
ImFont* fontTitle();
// The panel's own context wants text input (a text field is active). The key layers pass keys on
// while it does.
bool panelWantsText();

// The pieces below are the host's own; tests reach them to check the mapping rules.
namespace detail {
struct XpMats {
    float modelview[16] = {};
    float projection[16] = {};
    int viewport[4] = {};  // x, y, width, height in native pixels
    bool valid = false;
};
// The point (x, y) in boxels to native pixels through modelview, projection and viewport.
void boxelToNative(const XpMats& m, float x, float y, int& outX, int& outY);
// glScissor's rectangle for an ImGui clip rectangle (x1, y1, x2, y2) of a window at (left, top).
void scissorRect(const XpMats& m, int left, int top, const float clip[4], int out[4]);
// The viewport dataref (left, bottom, right, top) as x, y, width, height.
void viewportFromDataref(const int ltrb[4], int out[4]);
// The card's drag strip: a press there moves the card instead of reaching ImGui.
bool inCardDragStrip(int top, int right, int mouseX, int mouseY);
// The ImGui key that a simulator virtual key stands for, or -1.
int imguiKeyOf(unsigned char vk);
void applyCardStyle(ImGuiStyle& style, float windowRounding);
// The two windows and their contexts, for tests that drive them.
XPLMWindowID panelWindow();
XPLMWindowID cardWindow();
ImGuiContext* panelContext();
ImGuiContext* cardContext();
}  // namespace detail

}  // namespace xpimgui
