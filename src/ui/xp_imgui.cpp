// The Dear ImGui host in two simulator windows: contexts, fonts, style, input fed to ImGui as
// state each frame, and a renderer on the simulator's fixed-function OpenGL context whose scissor
// rectangles go through the view matrices, so that clipping holds under the simulator's UI scale.
#include "ui/xp_imgui.h"

#include "core/boundary.h"
#include "core/native_path.h"
#include "core/paths.h"

#include <XPLMDataAccess.h>
#include <XPLMGraphics.h>
#include <XPLMUtilities.h>
#include <imgui.h>
#include <imgui_internal.h>

#if defined(__APPLE__)
#include <OpenGL/gl.h>
#else
#include <GL/gl.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace xpimgui {
namespace {
// Hosts two Dear ImGui contexts in two simulator windows: a panel whose builder runs each frame
// and which takes keyboard focus only while ImGui wants text, and a self-decorated card that
// shares the panel's font atlas, can be dragged by its top strip and takes no keys. Mouse buttons
// and wheel clicks land in statics through callbacks and are handed to ImGui as state when a frame
// starts. Each draw callback runs frame(), which builds, decides focus and renders, mapping each
// clip rectangle through the current modelview, projection and viewport into native pixels. init
// must run before dialogInit, because the card borrows the panel's atlas, and shutdown undoes
// both.
XPLMWindowID s_win = nullptr;
XPLMWindowID s_dlgWin = nullptr;
// The panel context owns the font atlas; the card context is created on it and is destroyed first.
ImGuiContext* s_ctxMain = nullptr;
ImGuiContext* s_ctxDlg = nullptr;
Builder s_build = nullptr;
Builder s_dlgBuild = nullptr;
ImFont* s_fontUI = nullptr;
ImFont* s_fontBold = nullptr;
ImFont* s_fontTitle = nullptr;
// Simulator texture number of the uploaded atlas; 0 means not uploaded yet.
int s_fontTex = 0;
// Left-button state as last reported by the window's mouse callback, handed to ImGui on each
// frame.
bool s_mouseDown = false;
bool s_dlgMouseDown = false;
// While the card is being dragged, presses are not passed to ImGui; the offsets keep the grab
// point under the cursor.
bool s_dlgDrag = false;
int s_dlgDragOffX = 0, s_dlgDragOffY = 0;
XPLMDataRef s_drModelview = nullptr, s_drProjection = nullptr, s_drViewport = nullptr;
// Set once the HiDPI line is logged, so it appears once per init.
bool s_loggedScale = false;
// The hidden panel's text field was ended and no key reached the panel since: a hidden window gets
// no draw and no click, so until then there is nothing to end again.
bool s_hiddenEnded = false;

// Initial window sizes in simulator boxels; the panel can later be resized within the limits set
// in init.
constexpr int kPanelW = 560, kPanelH = 660, kCardW = 420, kCardH = 220;
// The card's drag strip is its top 34 boxels, except the rightmost 110, which are left to ImGui.
constexpr int kDragStripH = 34, kDragStripRightKeep = 110;

// The host's own lines go straight to the simulator's log, without time stamp or level.
void hostLog(const char* text)
{
    XPLMDebugString("Stoplume[imgui]: ");
    XPLMDebugString(text);
    XPLMDebugString("\n");
}

struct KeyMapping {
    unsigned char vk;
    ImGuiKey key;
};
// Only these keys are forwarded as key states; any other key reaches ImGui only as a printable
// character.
constexpr KeyMapping kKeys[] = {
    {XPLM_VK_BACK, ImGuiKey_Backspace}, {XPLM_VK_TAB, ImGuiKey_Tab},         {XPLM_VK_RETURN, ImGuiKey_Enter},
    {XPLM_VK_ESCAPE, ImGuiKey_Escape},  {XPLM_VK_END, ImGuiKey_End},         {XPLM_VK_HOME, ImGuiKey_Home},
    {XPLM_VK_LEFT, ImGuiKey_LeftArrow}, {XPLM_VK_UP, ImGuiKey_UpArrow},      {XPLM_VK_RIGHT, ImGuiKey_RightArrow},
    {XPLM_VK_DOWN, ImGuiKey_DownArrow}, {XPLM_VK_DELETE, ImGuiKey_Delete},
};

// Keys stay down in ImGui until told otherwise: whenever the keyboard goes elsewhere, let go of all.
void releaseAllKeys(ImGuiIO& io)
{
    // Clears every key slot, not only the mapped ones.
    for (bool& k : io.KeysDown)
        k = false;
    io.KeyShift = io.KeyCtrl = io.KeyAlt = io.KeySuper = false;
}

void releaseFocus()
{
    // Gives up the simulator's keyboard focus only if the panel holds it, then clears the panel
    // context's keys and restores whichever context was current.
    if (s_win && XPLMHasKeyboardFocus(s_win))
        XPLMTakeKeyboardFocus(nullptr);
    if (s_ctxMain) {
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(s_ctxMain);
        releaseAllKeys(ImGui::GetIO());
        ImGui::SetCurrentContext(prev);
    }
}

void loadFonts(ImFontAtlas* atlas)
{
    // The built-in font is added first, so the atlas has a font even with no Roboto file; fontUI
    // then stays null, and a null FontDefault makes ImGui use the first font.
    atlas->AddFontDefault();
    const std::string dir = systemPath() + "Resources/fonts/";
    auto load = [&](const char* file, float px) -> ImFont* {
        const std::string path = dir + file;
        // ImGui's loader asserts on a missing file; look first
        std::FILE* f = openFile(path, "rb");
        if (!f)
            return nullptr;
        std::fclose(f);
        return atlas->AddFontFromFileTTF(path.c_str(), px);
    };
    s_fontUI = load("Roboto-Regular.ttf", 16.0f);
    s_fontBold = load("Roboto-Bold.ttf", 16.0f);
    // The title face is the bold file at a larger size; if that file is missing, both pointers
    // stay null.
    s_fontTitle = load("Roboto-Bold.ttf", 19.0f);
    if (!s_fontUI)
        hostLog("Roboto not found in Resources/fonts - dialog falls back to the default font");
}

void ensureFontTexture()
{
    if (s_fontTex != 0)
        return;
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Built on the first frame, after all fonts are added; because the card shares the atlas, this
    // one texture serves both contexts.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    int tex = 0;
    // The number is generated and bound through the SDK, so the simulator's texture bookkeeping
    // stays in step.
    XPLMGenerateTextureNumbers(&tex, 1);
    XPLMBindTexture2d(tex, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // the simulator may leave other unpack settings behind, and expects its own back
    GLint rowLength = 0, alignment = 4;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Row length 0 and alignment 4 fit the tightly packed 4-byte RGBA rows; the saved values are
    // put back right after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    XPLMBindTexture2d(0, 0);
    s_fontTex = tex;
    // ImGui hands this ID back in each draw command, where it is bound as the texture.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex)));
    hostLog("font atlas uploaded");
}

bool readMats(detail::XpMats& m)
{
    // Cleared first, so a missing dataref or a short read leaves the matrices invalid, and
    // scissorRect then uses its boxel fallback.
    m.valid = false;
    if (!s_drModelview || !s_drProjection || !s_drViewport)
        return false;
    int ltrb[4] = {};
    // Each read must return all 16 floats or all 4 ints; anything fewer fails the whole read.
    if (XPLMGetDatavf(s_drModelview, m.modelview, 0, 16) < 16 || XPLMGetDatavf(s_drProjection, m.projection, 0, 16) < 16 ||
        XPLMGetDatavi(s_drViewport, ltrb, 0, 4) < 4)
        return false;
    detail::viewportFromDataref(ltrb, m.viewport);
    m.valid = true;
    return true;
}

void logScaleOnce(const detail::XpMats& m)
{
    if (s_loggedScale || !m.valid)
        return;
    s_loggedScale = true;
    int sw = 0, sh = 0;
    XPLMGetScreenSize(&sw, &sh);
    char line[140];
    std::snprintf(line, sizeof line, "HiDPI check: screen %dx%d boxels, viewport %dx%d px (scale ~%.2f)", sw, sh,
                  m.viewport[2], m.viewport[3], sw != 0 ? double(m.viewport[2]) / double(sw) : 0.0);
    hostLog(line);
}

void renderDrawData(ImDrawData* dd, int left, int top)
{
    detail::XpMats m;
    // The return value is not checked here; m.valid carries it into scissorRect.
    readMats(m);
    logScaleOnce(m);
    // Fog off, one texture unit, lighting and alpha testing off, blending on, depth testing and
    // writing off.
    XPLMSetGraphicsState(0, 1, 0, 0, 1, 0, 0);
    // The saved attributes and client state are popped after drawing, so the simulator's own
    // drawing finds them unchanged.
    glPushAttrib(GL_ENABLE_BIT | GL_TRANSFORM_BIT | GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_TEXTURE_2D);
    // XPLMSetGraphicsState turns blending on but leaves the function to whoever came before
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // ImGui positions run from the window's top-left downward; translating to left, top and
    // flipping y maps them into the simulator's upward boxel space.
    glTranslatef(float(left), float(top), 0.0f);
    glScalef(1.0f, -1.0f, 1.0f);
    for (int n = 0; n < dd->CmdListsCount; ++n) {
        const ImDrawList* list = dd->CmdLists[n];
        const char* vtx = reinterpret_cast<const char*>(list->VtxBuffer.Data);
        const ImDrawIdx* idx = list->IdxBuffer.Data;
        glVertexPointer(2, GL_FLOAT, sizeof(ImDrawVert), vtx + offsetof(ImDrawVert, pos));
        glTexCoordPointer(2, GL_FLOAT, sizeof(ImDrawVert), vtx + offsetof(ImDrawVert, uv));
        glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(ImDrawVert), vtx + offsetof(ImDrawVert, col));
        // Each command draws its slice of the list's index buffer with its own texture and clip
        // rectangle; a user callback draws in its place.
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) {
                cmd.UserCallback(list, &cmd);
                continue;
            }
            const float clip[4] = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
            int sc[4];
            // glScissor works in native pixels and ignores the modelview, so the window-local clip
            // rectangle is converted first.
            detail::scissorRect(m, left, top, clip, sc);
            glScissor(sc[0], sc[1], sc[2], sc[3]);
            XPLMBindTexture2d(int(reinterpret_cast<std::intptr_t>(cmd.GetTexID())), 0);
            glDrawElements(GL_TRIANGLES, GLsizei(cmd.ElemCount), GL_UNSIGNED_SHORT, idx + cmd.IdxOffset);
        }
    }
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
    // The simulator expects texture 0 back on unit 0 (windows that left theirs bound stopped
    // showing), and its texture cache only sees binds made through the SDK.
    XPLMBindTexture2d(0, 0);
}

// One ImGui frame of a window: geometry, input as state, the builder, the focus rule, drawing.
void frame(XPLMWindowID win, ImGuiContext* ctx, const char* name, Builder build, bool mouseDown, bool panel)
{
    if (!ctx)
        return;
    ImGui::SetCurrentContext(ctx);
    int left = 0, top = 0, right = 0, bottom = 0;
    XPLMGetWindowGeometry(win, &left, &top, &right, &bottom);
    // Boxel y grows upward, so the height is top minus bottom; a collapsed window skips the frame
    // before NewFrame is called.
    const int w = right - left, h = top - bottom;
    if (w < 1 || h < 1)
        return;
    ensureFontTexture();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(w), float(h));
    // A fixed step of 1/60 s is passed, whatever the real frame time.
    io.DeltaTime = 1.0f / 60.0f;
    int mx = 0, my = 0;
    XPLMGetMouseLocationGlobal(&mx, &my);
    // Window-relative with y downward: with left 100 and top 800, a mouse at 150,760 gives 50,40.
    io.MousePos = ImVec2(float(mx - left), float(top - my));
    // Only ImGui's left button is fed; right clicks reach the same handler and so set this flag
    // too.
    io.MouseDown[0] = mouseDown;
    ImGui::NewFrame();
    // The ImGui window exactly fills the simulator window, so moving and resizing are left to the
    // simulator's window.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(float(w), float(h)));
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse);
    // When runGuarded reports a failure, ErrorCheckEndWindowRecover unwinds back to this window so
    // that End and Render still pair up.
    if (build && !runGuarded("panel builder", build))
        ImGui::ErrorCheckEndWindowRecover(nullptr);  // a builder that threw leaves its stacks open
    ImGui::End();
    ImGui::Render();
    // Only the panel asks for keys: focus is taken while a text field wants input and given back,
    // with all keys released, once none does.
    if (panel) {
        const bool focused = XPLMHasKeyboardFocus(win) != 0;
        if (io.WantTextInput && !focused) {
            XPLMTakeKeyboardFocus(win);
        } else if (!io.WantTextInput && focused) {
            XPLMTakeKeyboardFocus(nullptr);
            releaseAllKeys(io);
        }
    }
    ImDrawData* dd = ImGui::GetDrawData();
    if (dd && dd->CmdListsCount > 0)
        renderDrawData(dd, left, top);
}

void drawCB(XPLMWindowID win, void*)
{
    runGuarded("panel draw", [&] { frame(win, s_ctxMain, "Stoplume", s_build, s_mouseDown, true); });
}

void drawDlgCB(XPLMWindowID win, void*)
{
    runGuarded("card draw", [&] { frame(win, s_ctxDlg, "StoplumeFTG", s_dlgBuild, s_dlgMouseDown, false); });
}

void keyCB(XPLMWindowID, char key, XPLMKeyFlags flags, char virtualKey, void*, int losingFocus)
{
    runGuarded("panel key", [&] {
        if (!s_ctxMain)
            return;
        ImGui::SetCurrentContext(s_ctxMain);
        ImGuiIO& io = ImGui::GetIO();
        // Any key that reaches the panel means a later hide must end its text field again.
        s_hiddenEnded = false;
        if (losingFocus) {
            releaseAllKeys(io);  // the key-ups of what is held now go elsewhere
            return;
        }
        // Modifiers come from each event's flags; KeySuper is only ever cleared in this file.
        io.KeyShift = (flags & xplm_ShiftFlag) != 0;
        io.KeyCtrl = (flags & xplm_ControlFlag) != 0;
        io.KeyAlt = (flags & xplm_OptionAltFlag) != 0;
        const bool down = (flags & xplm_DownFlag) != 0;
        const unsigned char vk = static_cast<unsigned char>(virtualKey);
        // Only mapped keys set a KeysDown slot, indexed by the virtual key code, which matches the
        // KeyMap filled in init.
        if (detail::imguiKeyOf(vk) >= 0)
            io.KeysDown[vk] = down;
        const unsigned char c = static_cast<unsigned char>(key);
        // Printable ASCII on key-down only: 'a' (97) is added as a character, while Enter (13) is
        // not and reaches ImGui only through its mapped key.
        if (down && c >= 32 && c <= 126)
            io.AddInputCharacter(c);
    });
}

// The card takes no keys; frame never asks for keyboard focus for it.
void dlgKeyCB(XPLMWindowID, char, XPLMKeyFlags, char, void*, int) {}

int mouseCB(XPLMWindowID, int, int, XPLMMouseStatus status, void*)
{
    // Drags leave the flag as it is, and returning 1 consumes every click over the panel.
    if (status == xplm_MouseDown)
        s_mouseDown = true;
    else if (status == xplm_MouseUp)
        s_mouseDown = false;
    return 1;
}

int dlgMouseCB(XPLMWindowID win, int x, int y, XPLMMouseStatus status, void*)
{
    runGuarded("card mouse", [&] {
        int left = 0, top = 0, right = 0, bottom = 0;
        XPLMGetWindowGeometry(win, &left, &top, &right, &bottom);
        if (status == xplm_MouseDown) {
            // A press in the top strip starts a drag and is not seen by ImGui: with top 700 and
            // right 900, a press at x 700, y 680 drags, while one at x 800 is a click.
            if (detail::inCardDragStrip(top, right, x, y)) {
                s_dlgDrag = true;
                s_dlgDragOffX = x - left;
                s_dlgDragOffY = top - y;
            } else {
                s_dlgMouseDown = true;
            }
        } else if (status == xplm_MouseDrag && s_dlgDrag) {
            // Keeps the grab offset and the window's size: the new left is mouse x minus the
            // offset, and the new top is mouse y plus it.
            const int nl = x - s_dlgDragOffX, nt = y + s_dlgDragOffY;
            XPLMSetWindowGeometry(win, nl, nt, nl + (right - left), nt - (top - bottom));
        } else if (status == xplm_MouseUp) {
            s_dlgDrag = false;
            s_dlgMouseDown = false;
        }
    });
    return 1;
}

void addWheel(ImGuiContext* ctx, int wheel, int clicks)
{
    if (!ctx)
        return;
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    // Wheel 0 is vertical and any other is horizontal; clicks between two frames add up.
    if (wheel == 0)
        io.MouseWheel += float(clicks);
    else
        io.MouseWheelH += float(clicks);
}

int wheelCB(XPLMWindowID, int, int, int wheel, int clicks, void*)
{
    addWheel(s_ctxMain, wheel, clicks);
    return 1;
}

int dlgWheelCB(XPLMWindowID, int, int, int wheel, int clicks, void*)
{
    addWheel(s_ctxDlg, wheel, clicks);
    return 1;
}

XPLMCursorStatus cursorCB(XPLMWindowID, int, int, void*)
{
    return xplm_CursorDefault;
}

// A fresh context without imgui.ini or a log file.
ImGuiContext* newContext(ImFontAtlas* shared)
{
    ImGuiContext* ctx = ImGui::CreateContext(shared);
    // The new context is left current, and init and dialogInit style it right after.
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    return ctx;
}

XPLMWindowID createWindow(int left, int top, int w, int h, XPLMDrawWindow_f draw, XPLMHandleMouseClick_f mouse,
                          XPLMHandleKey_f key, XPLMHandleMouseWheel_f wheel, XPLMWindowDecoration decoration)
{
    XPLMCreateWindow_t p;
    // Zeroed, so every field not set below starts at 0.
    std::memset(&p, 0, sizeof p);
    p.structSize = sizeof p;
    p.left = left;
    p.top = top;
    p.right = left + w;
    // Boxel y grows upward, so the bottom lies h below the top.
    p.bottom = top - h;
    // Windows start hidden; toggle and the dialog calls show them.
    p.visible = 0;
    p.drawWindowFunc = draw;
    p.handleMouseClickFunc = mouse;
    // Right clicks share the left-click handler, so they also press ImGui's left button.
    p.handleRightClickFunc = mouse;
    p.handleKeyFunc = key;
    p.handleCursorFunc = cursorCB;
    p.handleMouseWheelFunc = wheel;
    p.refcon = nullptr;
    p.decorateAsFloatingWindow = decoration;
    p.layer = xplm_WindowLayerFloatingWindows;
    return XPLMCreateWindowEx(&p);
}

void placeCard(int left, int top, int width, int height)
{
    XPLMSetWindowGeometry(s_dlgWin, left, top, left + width, top - height);
    XPLMSetWindowIsVisible(s_dlgWin, 1);
    XPLMBringWindowToFront(s_dlgWin);
}
}  // namespace

bool init(Builder build)
{
    s_build = build;
    IMGUI_CHECKVERSION();
    // The panel context is created first and stays current while the fonts, style and key map are
    // set up.
    s_ctxMain = newContext(nullptr);
    ImGui::StyleColorsDark();
    loadFonts(ImGui::GetIO().Fonts);
    ImGui::GetIO().FontDefault = s_fontUI;
    // Rounding 0 for the panel, which the simulator decorates; the self-decorated card gets 12 in
    // dialogInit.
    detail::applyCardStyle(ImGui::GetStyle(), 0.0f);
    ImGuiIO& io = ImGui::GetIO();
    for (const KeyMapping& k : kKeys)
        io.KeyMap[k.key] = k.vk;
    s_mouseDown = false;
    s_loggedScale = false;
    s_hiddenEnded = false;
    // A missing dataref stays null, and readMats then reports the matrices invalid on every frame.
    s_drModelview = XPLMFindDataRef("sim/graphics/view/modelview_matrix");
    s_drProjection = XPLMFindDataRef("sim/graphics/view/projection_matrix");
    s_drViewport = XPLMFindDataRef("sim/graphics/view/viewport");
    int l = 0, t = 0, r = 0, b = 0;
    XPLMGetScreenBoundsGlobal(&l, &t, &r, &b);
    // Opened 120 boxels in from the top-left of the global screen bounds, hidden until toggled.
    s_win = createWindow(l + 120, t - 120, kPanelW, kPanelH, drawCB, mouseCB, keyCB, wheelCB,
                         xplm_WindowDecorationRoundRectangle);
    if (!s_win) {
        hostLog("XPLMCreateWindowEx failed");
        return false;
    }
    XPLMSetWindowTitle(s_win, "Stoplume");
    XPLMSetWindowResizingLimits(s_win, 360, 300, 1200, 1000);
    hostLog("host initialised");
    return true;
}

bool dialogInit(Builder build)
{
    // A second call keeps the existing card and its first builder.
    if (s_dlgWin)
        return true;
    s_dlgBuild = build;
    s_dlgMouseDown = s_dlgDrag = false;
    // Needs init to have run: without the panel context there is no atlas to share, s_ctxDlg stays
    // null, and the card's frames draw nothing.
    if (!s_ctxDlg && s_ctxMain) {
        s_ctxDlg = newContext(ImGui::GetIO().Fonts);
        ImGui::GetIO().FontDefault = s_fontUI;
        ImGui::StyleColorsDark();
        detail::applyCardStyle(ImGui::GetStyle(), 12.0f);
        // Switches back to the panel context after styling the card.
        ImGui::SetCurrentContext(s_ctxMain);
    }
    int l = 0, t = 0, r = 0, b = 0;
    XPLMGetScreenBoundsGlobal(&l, &t, &r, &b);
    // Centred on the global screen bounds: the left edge is mid x minus half the width, and the
    // top edge is mid y plus half the height.
    s_dlgWin = createWindow((l + r) / 2 - kCardW / 2, (t + b) / 2 + kCardH / 2, kCardW, kCardH, drawDlgCB, dlgMouseCB,
                            dlgKeyCB, dlgWheelCB, xplm_WindowDecorationSelfDecorated);
    if (!s_dlgWin) {
        hostLog("dialog XPLMCreateWindowEx failed");
        return false;
    }
    XPLMSetWindowTitle(s_dlgWin, "Follow the Greens");
    return true;
}

void shutdown()
{
    // Focus and keys are released while the windows and the panel context still exist.
    releaseFocus();
    if (s_win)
        XPLMDestroyWindow(s_win);
    if (s_dlgWin)
        XPLMDestroyWindow(s_dlgWin);
    s_win = s_dlgWin = nullptr;
    // The card context is destroyed before the panel context that owns the shared atlas.
    if (s_ctxDlg)
        ImGui::DestroyContext(s_ctxDlg);
    if (s_ctxMain)
        ImGui::DestroyContext(s_ctxMain);
    s_ctxDlg = s_ctxMain = nullptr;
    if (s_fontTex != 0) {
        const GLuint tex = GLuint(s_fontTex);
        XPLMBindTexture2d(0, 0);  // the simulator's cache must not keep the number as bound
        glDeleteTextures(1, &tex);  // a plug-in reload would otherwise leave the atlas behind
    }
    s_fontTex = 0;
    s_fontUI = s_fontBold = s_fontTitle = nullptr;
    s_build = s_dlgBuild = nullptr;
    s_mouseDown = s_dlgMouseDown = s_dlgDrag = false;
}

namespace {
// A hidden panel runs no frame that would let go of its active field: end it here, or the field
// would keep wanting the keys the key sniffer hands on.
void endTextField()
{
    if (s_ctxMain) {
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(s_ctxMain);
        // Clearing the active ID ends the field as a click elsewhere would; WantTextInput is
        // cleared too, because no frame will run to recompute it.
        if (ImGui::GetActiveID() != 0)
            ImGui::ClearActiveID();
        ImGui::GetIO().WantTextInput = false;
        ImGui::SetCurrentContext(prev);
    }
    releaseFocus();
}
}  // namespace

void toggle()
{
    if (!s_win)
        return;
    // A hide from here ends the text field at once; a hide through the close box is caught later
    // by panelWantsText.
    if (XPLMGetWindowIsVisible(s_win)) {
        XPLMSetWindowIsVisible(s_win, 0);
        endTextField();
    } else {
        XPLMSetWindowIsVisible(s_win, 1);
    }
}

bool visible()
{
    return s_win && XPLMGetWindowIsVisible(s_win);
}

void dialogShow(int width, int height)
{
    if (!s_dlgWin)
        return;
    int l = 0, t = 0, r = 0, b = 0;
    XPLMGetScreenBoundsGlobal(&l, &t, &r, &b);
    // Centred like the card's first placement, at the requested size.
    placeCard((l + r) / 2 - width / 2, (t + b) / 2 + height / 2, width, height);
}

void dialogShowTopLeft(int width, int height)
{
    if (!s_dlgWin)
        return;
    int l = 0, t = 0, r = 0, b = 0;
    XPLMGetScreenBoundsGlobal(&l, &t, &r, &b);
    // Placed 10 boxels in from the left and 35 down from the top of the global bounds.
    placeCard(l + 10, t - 35, width, height);
}

void dialogResize(int width, int height)
{
    if (!s_dlgWin)
        return;
    int l = 0, t = 0, r = 0, b = 0;
    XPLMGetWindowGeometry(s_dlgWin, &l, &t, &r, &b);
    // Keeps the top-left corner fixed and changes only the width and height.
    XPLMSetWindowGeometry(s_dlgWin, l, t, l + width, t - height);
}

void dialogHide()
{
    if (s_dlgWin)
        XPLMSetWindowIsVisible(s_dlgWin, 0);
}

bool dialogVisible()
{
    return s_dlgWin && XPLMGetWindowIsVisible(s_dlgWin);
}

ImFont* fontUI()
{
    return s_fontUI;
}

ImFont* fontBold()
{
    return s_fontBold;
}

ImFont* fontTitle()
{
    return s_fontTitle;
}

bool panelWantsText()
{
    if (!s_ctxMain)
        return false;
    if (!visible()) {
        // The field is ended at most once per hide; keyCB or a visible call clears the flag again.
        if (!s_hiddenEnded) {
            endTextField();  // the close box hides the panel without a word to us
            s_hiddenEnded = true;
        }
        return false;
    }
    s_hiddenEnded = false;
    // Switches to the panel context only to read its flag, then restores the caller's context.
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(s_ctxMain);
    const bool wants = ImGui::GetIO().WantTextInput;
    ImGui::SetCurrentContext(prev);
    return wants;
}

namespace detail {

void boxelToNative(const XpMats& m, float x, float y, int& outX, int& outY)
{
    float eye[4], clip[4];
    // Column-major matrices as OpenGL stores them: eye = modelview * (x, y, 0, 1), then clip =
    // projection * eye.
    for (int i = 0; i < 4; ++i)
        eye[i] = m.modelview[i] * x + m.modelview[4 + i] * y + m.modelview[12 + i];
    for (int i = 0; i < 4; ++i)
        clip[i] = m.projection[i] * eye[0] + m.projection[4 + i] * eye[1] + m.projection[8 + i] * eye[2] +
                  m.projection[12 + i] * eye[3];
    // A zero w maps to the viewport's centre instead of dividing by zero.
    const float ndcX = clip[3] == 0.0f ? 0.0f : clip[0] / clip[3];
    const float ndcY = clip[3] == 0.0f ? 0.0f : clip[1] / clip[3];
    // Boxel corners land on pixel corners; rounding keeps float error from shaving a pixel off
    // every clip rectangle, as truncating 109.9999 would.
    outX = int(std::lround((ndcX * 0.5f + 0.5f) * float(m.viewport[2]) + float(m.viewport[0])));
    outY = int(std::lround((ndcY * 0.5f + 0.5f) * float(m.viewport[3]) + float(m.viewport[1])));
}

void scissorRect(const XpMats& m, int left, int top, const float clip[4], int out[4])
{
    // ImGui's clip rectangle is min x, min y, max x, max y in window coordinates with y downward;
    // the floats are truncated.
    const int x1 = int(clip[0]), y1 = int(clip[1]), x2 = int(clip[2]), y2 = int(clip[3]);
    // Without matrices, boxels are taken as pixels, with the bottom edge top - y2 as the origin:
    // left 100, top 800 and clip 10,20,210,120 give 110,680,200,100.
    if (!m.valid) {
        out[0] = left + x1;
        out[1] = top - y2;
        out[2] = x2 - x1;
        out[3] = y2 - y1;
    } else {
        int ax, ay, bx, by;
        // The top-left corner maps to (ax, ay) and the bottom-right to (bx, by); native y grows
        // upward, so by is the lower edge and ay - by the height.
        boxelToNative(m, float(left + x1), float(top - y1), ax, ay);
        boxelToNative(m, float(left + x2), float(top - y2), bx, by);
        out[0] = ax;
        out[1] = by;
        out[2] = bx - ax;
        out[3] = ay - by;
    }
    // A flipped rectangle is cut to zero size, so the command is clipped away rather than given a
    // negative size.
    if (out[2] < 0)
        out[2] = 0;
    if (out[3] < 0)
        out[3] = 0;
}

void viewportFromDataref(const int ltrb[4], int out[4])
{
    out[0] = ltrb[0];
    out[1] = ltrb[1];
    // Width and height are index 2 minus 0 and index 3 minus 1: {0, 0, 3840, 2160} gives 0, 0,
    // 3840, 2160.
    out[2] = ltrb[2] - ltrb[0];
    out[3] = ltrb[3] - ltrb[1];
}

bool inCardDragStrip(int top, int right, int mouseX, int mouseY)
{
    // Measured in global boxels down from the card's top; the press must also lie left of the kept
    // right-hand area.
    return top - mouseY <= kDragStripH && mouseX < right - kDragStripRightKeep;
}

int imguiKeyOf(unsigned char vk)
{
    // Linear search over the few mapped keys; -1 for any code that is not mapped.
    for (const KeyMapping& k : kKeys)
        if (k.vk == vk)
            return k.key;
    return -1;
}

void applyCardStyle(ImGuiStyle& s, float windowRounding)
{
    // Used by both contexts; only the window rounding differs between them.
    s.WindowPadding = ImVec2(16, 14);
    s.WindowRounding = windowRounding;
    s.WindowBorderSize = 1;
    s.PopupRounding = 8;
    s.FramePadding = ImVec2(12, 7);
    s.FrameRounding = 8;
    s.ItemSpacing = ImVec2(10, 8);
    s.ScrollbarRounding = 8;
    s.GrabRounding = 8;
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = ImVec4(0.91f, 0.93f, 0.96f, 1.00f);
    c[ImGuiCol_TextDisabled] = ImVec4(0.55f, 0.60f, 0.68f, 1.00f);
    c[ImGuiCol_WindowBg] = ImVec4(0.040f, 0.055f, 0.086f, 0.97f);
    c[ImGuiCol_PopupBg] = ImVec4(0.055f, 0.075f, 0.115f, 0.98f);
    c[ImGuiCol_Border] = ImVec4(0.16f, 0.21f, 0.30f, 1.00f);
    c[ImGuiCol_FrameBg] = ImVec4(0.09f, 0.12f, 0.18f, 1.00f);
    c[ImGuiCol_FrameBgHovered] = ImVec4(0.13f, 0.17f, 0.25f, 1.00f);
    c[ImGuiCol_FrameBgActive] = ImVec4(0.16f, 0.21f, 0.31f, 1.00f);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0.045f, 0.060f, 0.095f, 1.00f);
    c[ImGuiCol_ScrollbarGrab] = ImVec4(0.16f, 0.21f, 0.30f, 1.00f);
    c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.22f, 0.28f, 0.40f, 1.00f);
    c[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.26f, 0.34f, 0.48f, 1.00f);
    c[ImGuiCol_CheckMark] = ImVec4(0.13f, 0.77f, 0.37f, 1.00f);
    c[ImGuiCol_SliderGrab] = ImVec4(0.13f, 0.77f, 0.37f, 1.00f);
    c[ImGuiCol_SliderGrabActive] = ImVec4(0.20f, 0.90f, 0.47f, 1.00f);
    c[ImGuiCol_Button] = ImVec4(0.12f, 0.16f, 0.24f, 1.00f);
    c[ImGuiCol_ButtonHovered] = ImVec4(0.17f, 0.23f, 0.34f, 1.00f);
    c[ImGuiCol_ButtonActive] = ImVec4(0.21f, 0.28f, 0.42f, 1.00f);
    c[ImGuiCol_Header] = ImVec4(0.09f, 0.13f, 0.20f, 1.00f);
    c[ImGuiCol_HeaderHovered] = ImVec4(0.12f, 0.17f, 0.26f, 1.00f);
    c[ImGuiCol_HeaderActive] = ImVec4(0.14f, 0.20f, 0.30f, 1.00f);
    c[ImGuiCol_Separator] = ImVec4(0.16f, 0.21f, 0.30f, 1.00f);
    c[ImGuiCol_ResizeGrip] = ImVec4(0.16f, 0.21f, 0.30f, 0.60f);
    c[ImGuiCol_ResizeGripHovered] = ImVec4(0.13f, 0.77f, 0.37f, 0.70f);
    c[ImGuiCol_ResizeGripActive] = ImVec4(0.13f, 0.77f, 0.37f, 1.00f);
}

// Accessors for the host's windows and contexts; each is null before init or dialogInit and after
// shutdown.
XPLMWindowID panelWindow()
{
    return s_win;
}

XPLMWindowID cardWindow()
{
    return s_dlgWin;
}

ImGuiContext* panelContext()
{
    return s_ctxMain;
}

ImGuiContext* cardContext()
{
    return s_ctxDlg;
}

}  // namespace detail
}  // namespace xpimgui
