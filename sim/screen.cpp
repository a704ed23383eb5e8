// The screen: every visible window drawn each frame, back to front, into one screen-sized
// framebuffer of a headless OpenGL compatibility context (EGL on surfaceless Mesa), with the
// simulator's decoration around round-rectangle windows; read back for screenshots.
#include "display.h"

#if defined(_WIN32)
#include <windows.h>  // GL/gl.h needs it first
#else
#include <EGL/egl.h>
#include <EGL/eglext.h>
#endif
#include <GL/gl.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace xpsim::detail {
namespace {
// Lazily built GL state for the whole process; tried, ok and why let context creation run once and
// let every later caller see the same outcome.
struct Gl {
    // Set before the first createContext call, so a failed context is never attempted again.
    bool tried = false;
    bool ok = false;
    // The last failure reason from fail(); ensureGl hands it out when asked.
    std::string why;
#if !defined(_WIN32)
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLContext ctx = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
#endif
    // Size of the current pbuffer; fitSurface compares it with the wanted size to decide whether
    // to rebuild.
    int w = 0, h = 0;  // the framebuffer, native pixels
    // the decoration's title font
    bool fontTried = false;
    // Stays 0 until a bake succeeds, and drawText draws nothing while it is 0.
    GLuint fontTex = 0;
    // Pixel size of the baked atlas; a new display scale gives a new size and so a re-bake.
    float fontPx = 0;
    // One entry per printable ASCII character, codes 32 to 127.
    stbtt_bakedchar glyphs[96];
};

Gl& gl()
{
    // Function-local static, constructed on first use.
    static Gl g;
    return g;
}

// Width of the glyph atlas; its height is a quarter of this (512 x 128), one alpha byte per pixel.
constexpr int kFontAtlas = 512;

// Needs the viewport offset plus the screen span scaled and rounded, so the window viewport fits
// inside; e.g. vpX 0, screenL 0, screenR 1024 and scale 2 give w = 2048.
[[maybe_unused]] void framebufferSize(int& w, int& h)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    const Display& d = display();
    w = d.vpX + int(float(d.screenR - d.screenL) * d.scale + 0.5f);
    h = d.vpY + int(float(d.screenT - d.screenB) * d.scale + 0.5f);
}

// Always returns false so callers can write `return fail(...)`; it also drops ok, so a later
// failure turns off GL that was working.
bool fail(const std::string& why)
{
    Gl& g = gl();
    g.ok = false;
    g.why = why;
    std::fprintf(stderr, "xpsim: no headless OpenGL, windows are not drawn: %s\n", why.c_str());
    return false;
}

#if defined(_WIN32)
// The Windows build runs under Wine without a display: the draw callbacks run, nothing is drawn.
bool createContext()
{
    return fail("the Windows build of xpsim has no headless OpenGL");
}

bool fitSurface()
{
    return false;
}
#else
bool createContext()
{
    Gl& g = gl();
    // Any non-empty value other than "0" turns GL off.
    if (const char* off = std::getenv("XPSIM_NO_GL"); off && *off && std::string(off) != "0")
        return fail("XPSIM_NO_GL is set");
    // The software rasteriser draws on the calling thread: no worker threads that outlive a test
    // (the leak checker's stop of every thread at exit trips over them) and none competing with
    // parallel test runs. The picture is the same.
    setenv("LP_NUM_THREADS", "0", 0);
    // The surfaceless platform is an extension, so its entry point is looked up at run time; the
    // setenv above passes 0 as its last argument and so leaves an existing LP_NUM_THREADS as it
    // is.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return fail("EGL has no eglGetPlatformDisplayEXT");
    // The surfaceless Mesa platform needs no window system, so this works with no display at all.
    g.dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (g.dpy == EGL_NO_DISPLAY)
        return fail("no surfaceless Mesa EGL display");
    EGLint major = 0, minor = 0;
    if (!eglInitialize(g.dpy, &major, &minor))
        return fail("eglInitialize failed");
    if (!eglBindAPI(EGL_OPENGL_API))
        return fail("EGL offers no desktop OpenGL");
    const EGLint cfg[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                          EGL_ALPHA_SIZE, 8, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint n = 0;
    // Only the first matching configuration is taken; n < 1 means none matched.
    if (!eglChooseConfig(g.dpy, cfg, &g.config, 1, &n) || n < 1)
        return fail("no RGBA pbuffer configuration");
    // A compatibility profile keeps the fixed-function calls (glBegin, matrix stacks, client
    // arrays) that this file and the window draws use.
    const EGLint ctxAttr[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                              EGL_NONE};
    g.ctx = eglCreateContext(g.dpy, g.config, EGL_NO_CONTEXT, ctxAttr);
    if (g.ctx == EGL_NO_CONTEXT)
        return fail("no OpenGL compatibility context");
    // ok is set without any surface; glReady stays false until fitSurface has made one.
    g.ok = true;
    return true;
}

// The pbuffer follows the screen's size; the context (and the plug-in's textures) stay.
bool fitSurface()
{
    Gl& g = gl();
    int w, h;
    framebufferSize(w, h);
    // The common case each frame: same size, nothing to do.
    if (g.surface != EGL_NO_SURFACE && w == g.w && h == g.h)
        return true;
    // The surface is released from the context before it is destroyed, so it is never destroyed
    // while current.
    eglMakeCurrent(g.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (g.surface != EGL_NO_SURFACE)
        eglDestroySurface(g.dpy, g.surface);
    // The pbuffer is at least 1x1, while g.w/g.h keep the requested size, so a repeat of the same
    // size still matches at the check above.
    const EGLint attr[] = {EGL_WIDTH, std::max(1, w), EGL_HEIGHT, std::max(1, h), EGL_NONE};
    g.surface = eglCreatePbufferSurface(g.dpy, g.config, attr);
    if (g.surface == EGL_NO_SURFACE || !eglMakeCurrent(g.dpy, g.surface, g.surface, g.ctx))
        return fail("no " + std::to_string(w) + "x" + std::to_string(h) + " pbuffer");
    g.w = w;
    g.h = h;
    return true;
}
#endif

// A file that cannot be opened reads as an empty string, which loadTitleFont takes as not found.
std::string readFile(const std::string& path)
{
    std::ifstream in(u8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The title font: Roboto from the simulator's fonts folder, else the system's copy.
void loadTitleFont(float px)
{
    Gl& g = gl();
    // A failed load or bake is not retried until the pixel size changes.
    if (g.fontTried && g.fontPx == px)
        return;
    g.fontTried = true;
    g.fontPx = px;
    std::string ttf;
    // The first path that yields any bytes wins.
    for (const std::string& path : {xpsim::root() + "/Resources/fonts/Roboto-Regular.ttf",
                                    std::string("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf")}) {
        ttf = readFile(path);
        if (!ttf.empty())
            break;
    }
    if (ttf.empty())
        return;
    std::vector<unsigned char> alpha(std::size_t(kFontAtlas) * kFontAtlas / 4);
    // Bakes characters 32 onward, 96 of them, into the alpha atlas; a result <= 0 means not all
    // glyphs fit, and then no texture is uploaded.
    if (stbtt_BakeFontBitmap(reinterpret_cast<const unsigned char*>(ttf.data()), 0, px, alpha.data(), kFontAtlas,
                             kFontAtlas / 4, 32, 96, g.glyphs) <= 0)
        return;
    if (!g.fontTex)
        glGenTextures(1, &g.fontTex);
    glBindTexture(GL_TEXTURE_2D, g.fontTex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The unpack state is forced to tightly packed rows for the upload and put back afterwards, so
    // glSnapshot and checkDrawEnd see no change made by the font.
    GLint alignment = 4, rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, kFontAtlas, kFontAtlas / 4, 0, GL_ALPHA, GL_UNSIGNED_BYTE, alpha.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    // Leaves texture 0 bound, as window draws expect.
    glBindTexture(GL_TEXTURE_2D, 0);
}

// stbtt_GetBakedQuad moves the pen x by each glyph's advance, so the final x is the string's width
// in pixels; characters outside printable ASCII add nothing, as in drawText.
float textWidth(const std::string& text)
{
    float x = 0, y = 0;
    stbtt_aligned_quad q;
    for (char c : text)
        if (c >= 32 && c < 127)
            stbtt_GetBakedQuad(gl().glyphs, kFontAtlas, kFontAtlas / 4, c - 32, &x, &y, &q, 1);
    return x;
}

// The quads stbtt returns have y growing downward, which matches the top-left pixel projection
// drawDecoration sets; the GL_ALPHA texture takes its colour from the current glColor and is mixed
// in by the blending drawDecoration enables.
void drawText(const std::string& text, float x, float baseline)
{
    Gl& g = gl();
    if (!g.fontTex)
        return;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, g.fontTex);
    glBegin(GL_QUADS);
    for (char c : text) {
        if (c < 32 || c >= 127)
            continue;
        stbtt_aligned_quad q;
        // The pen position (x, baseline) advances in place, glyph after glyph.
        stbtt_GetBakedQuad(g.glyphs, kFontAtlas, kFontAtlas / 4, c - 32, &x, &baseline, &q, 1);
        glTexCoord2f(q.s0, q.t0);
        glVertex2f(q.x0, q.y0);
        glTexCoord2f(q.s1, q.t0);
        glVertex2f(q.x1, q.y0);
        glTexCoord2f(q.s1, q.t1);
        glVertex2f(q.x1, q.y1);
        glTexCoord2f(q.s0, q.t1);
        glVertex2f(q.x0, q.y1);
    }
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);  // the window's draw gets texture 0, as the simulator hands it over
    glDisable(GL_TEXTURE_2D);
}

// An axis-aligned quad in whatever projection is current.
void rect(float x0, float y0, float x1, float y1)
{
    glBegin(GL_QUADS);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
}

// The simulator's frame around a round-rectangle window: a title bar above it and a thin edge,
// drawn in framebuffer pixels from the top left.
void drawDecoration(const Window& w)
{
    // The lock covers only the read of scale: boxelRectToPixels takes the same std::mutex itself,
    // and std::mutex is not recursive.
    float s;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        s = display().scale;
    }
    int x, y, cw, ch;
    // The window rect grown by kDecoEdge on the left, right and bottom and by kDecoTitle upward
    // (boxel y points up) gives the whole frame in pixels.
    boxelRectToPixels(w.left - kDecoEdge, w.top + kDecoTitle, w.right + kDecoEdge, w.bottom - kDecoEdge, x, y, cw,
                      ch);
    Gl& g = gl();
    // A full-framebuffer, top-left, y-down pixel projection for the frame; beginWindowGl sets the
    // window's projection after this.
    glViewport(0, 0, g.w, g.h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, g.w, g.h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The edge rect is drawn first and the body is inset by 1 pixel, leaving a 1-pixel edge around
    // the frame.
    const float fx = float(x), fy = float(y), fr = float(x + cw), fb = float(y + ch);
    glColor4f(0.30f, 0.33f, 0.37f, 1.0f);  // the edge
    rect(fx, fy, fr, fb);
    glColor4f(0.13f, 0.14f, 0.16f, 1.0f);  // the title bar and the body behind the window
    rect(fx + 1, fy + 1, fr - 1, fb - 1);
    glColor4f(0.19f, 0.21f, 0.24f, 1.0f);
    // The title bar runs from the top of the frame down kDecoTitle boxels times the scale.
    rect(fx + 1, fy + 1, fr - 1, fy + float(kDecoTitle) * s);
    // The font scales with the display, e.g. 28 px at scale 2.
    loadTitleFont(14.0f * s);
    if (!w.title.empty()) {
        glColor4f(0.86f, 0.88f, 0.90f, 1.0f);
        const float tw = textWidth(w.title);
        // Centres the title, (fx + fr - tw) / 2 = fx + (frame width - tw) / 2, with its baseline
        // 70% of the way down the title bar.
        drawText(w.title, (fx + fr - tw) / 2, fy + float(kDecoTitle) * s * 0.70f);
    }
    // the close box at the right of the title bar
    const float cx = fr - 16 * s, cy = fy + float(kDecoTitle) * s / 2, r = 5 * s;
    glColor4f(0.62f, 0.64f, 0.68f, 1.0f);
    glLineWidth(std::max(1.0f, 1.5f * s));
    glBegin(GL_LINES);
    glVertex2f(cx - r, cy - r);
    glVertex2f(cx + r, cy + r);
    glVertex2f(cx + r, cy - r);
    glVertex2f(cx - r, cy + r);
    glEnd();
    // Colour goes back to white; blending and the line width stay as set here.
    glColor4f(1, 1, 1, 1);
}

#if !defined(_WIN32)
// The unpack state the simulator hands a window's draw, not the GL defaults: a draw that uploads
// without setting its own gets garbled pixels, one that sets its own and leaves it shows.
constexpr GLint kHandoverUnpackAlignment = 1, kHandoverUnpackRowLength = 512;

GLint glInt(GLenum e)
{
    GLint v = 0;
    glGetIntegerv(e, &v);
    return v;
}

// The texture bound on a unit and whether GL_TEXTURE_2D is on there, read without changing the
// active unit.
void unitState(int unit, GLint* texture, GLint* enabled)
{
    // Binding and the GL_TEXTURE_2D enable are per unit, so the unit is switched to read them and
    // then the active unit the caller had is restored.
    const GLint active = glInt(GL_ACTIVE_TEXTURE);
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    *texture = glInt(GL_TEXTURE_BINDING_2D);
    *enabled = glIsEnabled(GL_TEXTURE_2D);
    glActiveTexture(GLenum(active));
}

// Shared by readDrawEnd and glSnapshot, so both check the same client arrays.
const std::pair<GLenum, const char*> kClientArrays[] = {
    {GL_VERTEX_ARRAY, "GL_VERTEX_ARRAY"}, {GL_TEXTURE_COORD_ARRAY, "GL_TEXTURE_COORD_ARRAY"},
    {GL_COLOR_ARRAY, "GL_COLOR_ARRAY"},   {GL_NORMAL_ARRAY, "GL_NORMAL_ARRAY"}};

DrawEndState readDrawEnd()
{
    DrawEndState e;
    GLint on = 0;
    // unitState puts back the active unit the draw left, so the read just below still sees it.
    unitState(0, &e.texture0, &on);
    // The offset from GL_TEXTURE0, e.g. GL_TEXTURE1 gives 1.
    e.activeUnit = glInt(GL_ACTIVE_TEXTURE) - GLint(GL_TEXTURE0);
    for (const auto& [array, name] : kClientArrays)
        if (glIsEnabled(array))
            e.clientArrays.push_back(name);
    e.clientAttribStack = glInt(GL_CLIENT_ATTRIB_STACK_DEPTH);
    e.attribStack = glInt(GL_ATTRIB_STACK_DEPTH);
    e.modelviewStack = glInt(GL_MODELVIEW_STACK_DEPTH);
    e.projectionStack = glInt(GL_PROJECTION_STACK_DEPTH);
    e.unpackRowLength = glInt(GL_UNPACK_ROW_LENGTH);
    e.unpackAlignment = glInt(GL_UNPACK_ALIGNMENT);
    return e;
}

// What the simulator expects back from a window's draw, as violations. mtx held.
void checkDrawEnd(const std::string& title, const DrawEndState& e)
{
    // One violation per kind of problem. The expected state is texture 0 on unit 0, unit 0 active,
    // no client array on, attribute stacks empty, matrix stacks at depth 1, and unpack at the
    // handover values set by beginWindowGl.
    const std::string w = "window \"" + title + "\" draw returned with ";
    if (e.texture0 != 0)
        addViolation(w + "texture " + std::to_string(e.texture0) + " bound on unit 0");
    if (e.activeUnit != 0)
        addViolation(w + "texture unit " + std::to_string(e.activeUnit) + " active");
    for (const std::string& a : e.clientArrays)
        addViolation(w + "the client array " + a + " enabled");
    if (e.clientAttribStack != 0 || e.attribStack != 0 || e.modelviewStack != 1 || e.projectionStack != 1)
        addViolation(w + "a GL stack at another depth (client attributes " + std::to_string(e.clientAttribStack) +
                     ", attributes " + std::to_string(e.attribStack) + ", modelview " +
                     std::to_string(e.modelviewStack) + ", projection " + std::to_string(e.projectionStack) + ")");
    if (e.unpackRowLength != kHandoverUnpackRowLength || e.unpackAlignment != kHandoverUnpackAlignment)
        addViolation(w + "the unpack state changed (row length " + std::to_string(e.unpackRowLength) +
                     ", alignment " + std::to_string(e.unpackAlignment) + ")");
}

// The state nothing but a draw callback may change, by name.
std::vector<std::pair<std::string, GLint>> glSnapshot()
{
    // The entries come in a fixed order, and glOutsideDrawCheck compares two snapshots index by
    // index, so both must come from this function.
    std::vector<std::pair<std::string, GLint>> out;
    // The first four texture units, each with its binding and its GL_TEXTURE_2D enable.
    for (int unit = 0; unit < 4; ++unit) {
        GLint tex = 0, on = 0;
        unitState(unit, &tex, &on);
        out.emplace_back("texture on unit " + std::to_string(unit), tex);
        out.emplace_back("GL_TEXTURE_2D on unit " + std::to_string(unit), on);
    }
    const std::pair<GLenum, const char*> caps[] = {
        {GL_BLEND, "GL_BLEND"},           {GL_DEPTH_TEST, "GL_DEPTH_TEST"}, {GL_SCISSOR_TEST, "GL_SCISSOR_TEST"},
        {GL_CULL_FACE, "GL_CULL_FACE"},   {GL_LIGHTING, "GL_LIGHTING"},     {GL_FOG, "GL_FOG"},
        {GL_ALPHA_TEST, "GL_ALPHA_TEST"}, {GL_STENCIL_TEST, "GL_STENCIL_TEST"}};
    for (const auto& [cap, name] : caps)
        out.emplace_back(name, glIsEnabled(cap));
    for (const auto& [array, name] : kClientArrays)
        out.emplace_back(name, glIsEnabled(array));
    const std::pair<GLenum, const char*> ints[] = {
        {GL_ACTIVE_TEXTURE, "GL_ACTIVE_TEXTURE"},
        {GL_BLEND_SRC, "GL_BLEND_SRC"},
        {GL_BLEND_DST, "GL_BLEND_DST"},
        {GL_DEPTH_WRITEMASK, "GL_DEPTH_WRITEMASK"},
        {GL_MATRIX_MODE, "GL_MATRIX_MODE"},
        {GL_MODELVIEW_STACK_DEPTH, "GL_MODELVIEW_STACK_DEPTH"},
        {GL_PROJECTION_STACK_DEPTH, "GL_PROJECTION_STACK_DEPTH"},
        {GL_ATTRIB_STACK_DEPTH, "GL_ATTRIB_STACK_DEPTH"},
        {GL_CLIENT_ATTRIB_STACK_DEPTH, "GL_CLIENT_ATTRIB_STACK_DEPTH"},
        {GL_UNPACK_ROW_LENGTH, "GL_UNPACK_ROW_LENGTH"},
        {GL_UNPACK_ALIGNMENT, "GL_UNPACK_ALIGNMENT"},
        {GL_CURRENT_PROGRAM, "GL_CURRENT_PROGRAM"},
        {GL_ARRAY_BUFFER_BINDING, "GL_ARRAY_BUFFER_BINDING"},
    };
    for (const auto& [e, name] : ints)
        out.emplace_back(name, glInt(e));
    // Viewport and scissor box give four entries each, e.g. "GL_VIEWPORT[2]" for the width.
    for (const auto& [e, name] : {std::pair<GLenum, const char*>{GL_VIEWPORT, "GL_VIEWPORT"},
                                  std::pair<GLenum, const char*>{GL_SCISSOR_BOX, "GL_SCISSOR_BOX"}}) {
        GLint box[4] = {};
        glGetIntegerv(e, box);
        for (int i = 0; i < 4; ++i)
            out.emplace_back(std::string(name) + "[" + std::to_string(i) + "]", box[i]);
    }
    return out;
}

// Between the end of the simulator's drawing and its next start: the state as it was left and a
// count of the primitives drawn meanwhile (a GL_PRIMITIVES_GENERATED query, where the context
// has one).
struct OutsideDraw {
    // Set by glOutsideDrawBegin and cleared by glOutsideDrawCheck, so each check compares against
    // exactly one baseline.
    bool armed = false;
    std::vector<std::pair<std::string, GLint>> base;
    bool queryTried = false;
    // Stays 0 when the context gives no query objects; the query is then skipped.
    GLuint query = 0;
    // True only while a begun query has not yet been ended.
    bool queryActive = false;
    PFNGLBEGINQUERYPROC begin = nullptr;
    PFNGLENDQUERYPROC end = nullptr;
    PFNGLGETQUERYOBJECTUIVPROC result = nullptr;
};

OutsideDraw& outside()
{
    static OutsideDraw o;
    return o;
}

void setupQuery(OutsideDraw& o)
{
    // Runs once whatever the outcome.
    o.queryTried = true;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // atoi reads the leading major version of the GL_VERSION string, e.g. "4.5 ..." gives 4;
    // GL_PRIMITIVES_GENERATED needs 3 or later.
    if (!version || std::atoi(version) < 3)
        return;
    auto gen = reinterpret_cast<PFNGLGENQUERIESPROC>(eglGetProcAddress("glGenQueries"));
    o.begin = reinterpret_cast<PFNGLBEGINQUERYPROC>(eglGetProcAddress("glBeginQuery"));
    o.end = reinterpret_cast<PFNGLENDQUERYPROC>(eglGetProcAddress("glEndQuery"));
    o.result = reinterpret_cast<PFNGLGETQUERYOBJECTUIVPROC>(eglGetProcAddress("glGetQueryObjectuiv"));
    // The query is made only when all four entry points resolve.
    if (gen && o.begin && o.end && o.result)
        gen(1, &o.query);
    // Drains the error queue, so the glGetError checks that follow see only errors raised after
    // this point.
    while (glGetError() != GL_NO_ERROR) {
    }
}
#endif
}  // namespace

void glOutsideDrawBegin()
{
#if !defined(_WIN32)
    // Without a ready context there is nothing to snapshot or count.
    if (!glReady())
        return;
    OutsideDraw& o = outside();
    if (!o.queryTried)
        setupQuery(o);
    // The baseline is the state exactly as the simulator left it at the end of its drawing.
    o.base = glSnapshot();
    if (o.query && !o.queryActive) {
        o.begin(GL_PRIMITIVES_GENERATED, o.query);
        // The query counts as running only if beginning it raised no error.
        o.queryActive = glGetError() == GL_NO_ERROR;
    }
    o.armed = true;
#endif
}

void glOutsideDrawCheck(const char* where)
{
#if !defined(_WIN32)
    OutsideDraw& o = outside();
    // Does nothing unless a glOutsideDrawBegin armed it since the last check.
    if (!glReady() || !o.armed)
        return;
    o.armed = false;
    GLuint primitives = 0;
    if (o.queryActive) {
        o.end(GL_PRIMITIVES_GENERATED);
        // GL_QUERY_RESULT waits until the count is available.
        o.result(o.query, GL_QUERY_RESULT, &primitives);
        o.queryActive = false;
    }
    // All GL reads happen before the lock is taken.
    const std::vector<std::pair<std::string, GLint>> now = glSnapshot();
    std::lock_guard<std::mutex> lk(st().mtx);
    if (primitives > 0)
        addViolation("OpenGL drawing outside a draw callback (" + std::to_string(primitives) +
                     " primitives, found " + where + ")");
    // Index-by-index comparison; each entry that differs gives one violation naming it.
    for (std::size_t i = 0; i < now.size() && i < o.base.size(); ++i)
        if (now[i].second != o.base[i].second)
            addViolation("OpenGL state changed outside a draw callback: " + now[i].first + " " +
                         std::to_string(o.base[i].second) + " -> " + std::to_string(now[i].second) + " (found " +
                         where + ")");
#else
    (void)where;
#endif
}

bool ensureGl(std::string* why)
{
    Gl& g = gl();
    // The context is created once; every call refits the pbuffer, so the surface follows the
    // screen's size.
    if (!g.tried) {
        g.tried = true;
        createContext();
    }
    if (g.ok && !fitSurface())
        g.ok = false;
    // why is filled only on failure and only when the caller passes one.
    if (!g.ok && why)
        *why = g.why;
    return g.ok;
}

bool glReady()
{
#if defined(_WIN32)
    return false;
#else
    // Needs the surface too: after createContext but before the first fitSurface, GL is not ready.
    return gl().ok && gl().surface != EGL_NO_SURFACE;
#endif
}

void boxelRectToPixels(int left, int top, int right, int bottom, int& x, int& y, int& w, int& h)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    const Display& d = display();
    // The same framebuffer height as framebufferSize; boxel y points up from screenB, while pixel
    // y points down from the top.
    const int fbH = d.vpY + int(float(d.screenT - d.screenB) * d.scale + 0.5f);
    x = d.vpX + int(float(left - d.screenL) * d.scale + 0.5f);
    const int xr = d.vpX + int(float(right - d.screenL) * d.scale + 0.5f);
    // E.g. screenB 0, screenT 768, scale 1, vpY 0: fbH 768, top 700 gives yTop 68, bottom 500
    // gives yBottom 268 and h 200.
    const int yTop = fbH - (d.vpY + int(float(top - d.screenB) * d.scale + 0.5f));
    const int yBottom = fbH - (d.vpY + int(float(bottom - d.screenB) * d.scale + 0.5f));
    y = yTop;
    // Each edge is rounded on its own, so widths are differences of rounded edges and neighbouring
    // rects share edges.
    w = xr - x;
    h = yBottom - yTop;
}

void clearScreenGl()
{
    Gl& g = gl();
    glViewport(0, 0, g.w, g.h);
    // Scissor is off so the clear covers the whole framebuffer.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.22f, 0.27f, 0.31f, 1.0f);  // the scenery behind the windows
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void beginWindowGl(const Window& w, bool decorated)
{
    // The decoration sets its own pixel projection, so it comes before the window's projection is
    // set.
    if (decorated)
        drawDecoration(w);
    int l, t, r, b, vpX, vpY, vpW, vpH;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        const Display& d = display();
        l = d.screenL;
        t = d.screenT;
        r = d.screenR;
        b = d.screenB;
        vpX = d.vpX;
        vpY = d.vpY;
        // The window viewport spans the screen in boxels times the scale, offset by vpX/vpY.
        vpW = int(float(r - l) * d.scale + 0.5f);
        vpH = int(float(t - b) * d.scale + 0.5f);
    }
    // as the simulator sets it for window drawing: global boxels, y up
    glViewport(vpX, vpY, vpW, vpH);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Global boxel coordinates with y up; both matrix stacks stay at depth 1, which checkDrawEnd
    // expects back.
    glOrtho(l, r, b, t, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(1, 1, 1, 1);
#if !defined(_WIN32)
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The handover unpack values that checkDrawEnd compares the draw's ending state with.
    glPixelStorei(GL_UNPACK_ALIGNMENT, kHandoverUnpackAlignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, kHandoverUnpackRowLength);
#endif
}

void finishGl()
{
    // Waits for all drawing to complete, so a later readback sees the finished frame.
    glFinish();
}

bool readFramebuffer(Image& out)
{
    Gl& g = gl();
    if (!glReady())
        return false;
    // GL returns rows bottom-up; they are flipped into top-down RGB rows and alpha is dropped,
    // e.g. output row 0 comes from GL row h-1.
    std::vector<unsigned char> rgba(std::size_t(g.w) * g.h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, g.w, g.h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    out.w = g.w;
    out.h = g.h;
    out.rgb.assign(std::size_t(g.w) * g.h * 3, 0);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            const unsigned char* s = &rgba[(std::size_t(g.h - 1 - y) * g.w + x) * 4];
            unsigned char* d = &out.rgb[(std::size_t(y) * g.w + x) * 3];
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    return true;
}

void drawWindows()
{
    // State left between frames is checked first, against the baseline armed at the end of the
    // previous frame.
    checkBoundTextures("at the next frame's drawing");
    glOutsideDrawCheck("at the next frame's drawing");
    std::vector<Window*> order;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        // With the simulator not started or not enabled, nothing is cleared or drawn, but the next
        // check is still armed.
        if (!st().started || !st().enabled) {
            glOutsideDrawBegin();
            return;
        }
        for (Window& w : display().windows)
            if (w.alive && w.visible)
                order.push_back(&w);
    }
    // GL is only brought up once a visible window exists, or if it was tried before; ensureGl also
    // refits the pbuffer to the current size.
    const bool haveGl = (gl().tried || !order.empty()) && ensureGl(nullptr);
    if (haveGl)
        clearScreenGl();
    // Ascending z: lower windows are drawn first, so higher ones end up on top.
    std::sort(order.begin(), order.end(), [](const Window* a, const Window* b) { return a->z < b->z; });
    for (Window* w : order) {
        XPLMDrawWindow_f fn;
        void* refcon;
        Window copy;
        {
            std::lock_guard<std::mutex> lk(st().mtx);
            // The window may have been destroyed or hidden by an earlier callback this frame, so
            // it is checked again under the lock.
            if (!w->alive || !w->visible)
                continue;
            fn = w->params.drawWindowFunc;
            refcon = w->params.refcon;
            // A copy is kept because the callback runs without the lock and may change or destroy
            // the window.
            copy = *w;
            display().drawingNow = w;
            // The SDK-side binding record for unit 0 starts at 0 for each window.
            display().sdkBound[0] = 0;  // handed over with texture 0 (bound below when there is GL)
        }
        if (haveGl)
            beginWindowGl(copy, copy.params.decorateAsFloatingWindow == xplm_WindowDecorationRoundRectangle);
        setDrawing(true);
        // The callback runs without the mutex, so it can call SDK functions that take it.
        fn(w, refcon);
        setDrawing(false);
        // Held for the rest of the iteration, which covers readDrawEnd, checkDrawEnd and the
        // glGetError check.
        std::lock_guard<std::mutex> lk(st().mtx);
        display().drawingNow = nullptr;
        // Without a context the binds the plug-in made through the SDK still show what it left.
        if (!haveGl && display().sdkBound[0] != 0)
            addViolation("window \"" + copy.title + "\" draw returned with texture " +
                         std::to_string(display().sdkBound[0]) + " bound on unit 0");
        if (haveGl) {
#if !defined(_WIN32)
            // the simulator expects its GL state back as it was handed over
            DrawEndState end = readDrawEnd();
            end.frame = st().frame;
            checkDrawEnd(copy.title, end);
            // Kept by title for lastDrawEnd; a later draw of a window with the same title replaces
            // it.
            display().drawEnds[copy.title] = end;
#endif
            // glGetError returns one error flag per call; only that one is reported.
            if (GLenum e = glGetError(); e != GL_NO_ERROR) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%04x", unsigned(e));
                addViolation("GL error " + std::string(hex) + " after the draw callback of window \"" + copy.title +
                             "\"");
            }
        }
    }
    if (haveGl)
        finishGl();
    // Arms the baseline and primitive count for whatever happens before the next frame.
    glOutsideDrawBegin();
}

}  // namespace xpsim::detail

namespace xpsim {
using namespace detail;

bool Image::pixel(int x, int y, unsigned char* r, unsigned char* g, unsigned char* b) const
{
    // Coordinates outside the image return false and leave r, g and b untouched; rows run
    // top-down.
    if (x < 0 || y < 0 || x >= w || y >= h)
        return false;
    const unsigned char* p = &rgb[(std::size_t(y) * w + x) * 3];
    *r = p[0];
    *g = p[1];
    *b = p[2];
    return true;
}

bool glAvailable(std::string* why)
{
    // May create the context and size the pbuffer as a side effect.
    return ensureGl(why);
}

bool lastDrawEnd(const std::string& title, DrawEndState* out)
{
    // Only filled for draws that ran with a GL context; out may be null to just test for an entry.
    std::lock_guard<std::mutex> lk(st().mtx);
    auto it = display().drawEnds.find(title);
    if (it == display().drawEnds.end())
        return false;
    if (out)
        *out = it->second;
    return true;
}

bool screenImage(Image* out)
{
    return out && readFramebuffer(*out);
}

bool windowImage(const std::string& title, Image* out, bool withDecoration)
{
    WindowInfo w;
    Image screen;
    // The whole framebuffer is read, then the window's rect is cropped out of it.
    if (!out || !windowInfo(title, &w) || !readFramebuffer(screen))
        return false;
    const bool deco = withDecoration && w.decoration == xplm_WindowDecorationRoundRectangle;
    int x, y, cw, ch;
    // With decoration, the same grown rect drawDecoration fills; the crop is then clipped to the
    // screen.
    boxelRectToPixels(w.left - (deco ? kDecoEdge : 0), w.top + (deco ? kDecoTitle : 0), w.right + (deco ? kDecoEdge : 0),
                      w.bottom - (deco ? kDecoEdge : 0), x, y, cw, ch);
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(screen.w, x + cw), y1 = std::min(screen.h, y + ch);
    // A window entirely off-screen gives no image.
    if (x1 <= x0 || y1 <= y0)
        return false;
    out->w = x1 - x0;
    out->h = y1 - y0;
    out->rgb.resize(std::size_t(out->w) * out->h * 3);
    for (int row = 0; row < out->h; ++row)
        std::copy_n(&screen.rgb[(std::size_t(y0 + row) * screen.w + x0) * 3], std::size_t(out->w) * 3,
                    &out->rgb[std::size_t(row) * out->w * 3]);
    return true;
}

bool writePng(const Image& image, const std::string& path)
{
    // Rows are packed RGB, so the stride is w*3; an empty image is never written.
    return image.w > 0 && image.h > 0 &&
           stbi_write_png(path.c_str(), image.w, image.h, 3, image.rgb.data(), image.w * 3) != 0;
}

bool writeScreenshots(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& names,
                      const std::string& suffix)
{
    Image screen;
    // A full-screen image that cannot be read or written makes the whole call fail.
    if (!screenImage(&screen) || !writePng(screen, dir + "/screen" + suffix + ".png"))
        return false;
    // Each (title, file base) pair gives one crop, e.g. dir "out", name "map" and suffix "-a" give
    // "out/map-a.png"; a hidden or missing window, or a failed write, is skipped and does not
    // change the result.
    for (const auto& [title, name] : names) {
        WindowInfo w;
        Image crop;
        if (windowInfo(title, &w) && w.visible && windowImage(title, &crop, true))
            writePng(crop, dir + "/" + name + suffix + ".png");
    }
    return true;
}

}  // namespace xpsim
