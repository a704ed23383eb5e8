// XPLMGraphics: world and local coordinates (a tangent plane on a sphere), the graphics state and
// texture numbers.
#include "display.h"
#include "world.h"

#if defined(_WIN32)
#include <windows.h>  // GL/gl.h needs it first
#endif
#include <GL/gl.h>

#include <XPLMGraphics.h>

using namespace xpsim::detail;

XPLM_API void XPLMWorldToLocal(double inLatitude, double inLongitude, double inAltitude, double* outX,
                               double* outY, double* outZ)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMWorldToLocal");
    double x, y, z;
    // The conversion is made against the origin latitude and longitude held in world(), under the
    // lock. Each output pointer may be null.
    worldToLocal(inLatitude, inLongitude, inAltitude, world().originLat, world().originLon, &x, &y, &z);
    if (outX)
        *outX = x;
    if (outY)
        *outY = y;
    if (outZ)
        *outZ = z;
}

XPLM_API void XPLMLocalToWorld(double inX, double inY, double inZ, double* outLatitude, double* outLongitude,
                               double* outAltitude)
{
    std::lock_guard<std::mutex> lk(st().mtx);
    checkThread("XPLMLocalToWorld");
    double la, lo, al;
    localToWorld(inX, inY, inZ, world().originLat, world().originLon, &la, &lo, &al);
    if (outLatitude)
        *outLatitude = la;
    if (outLongitude)
        *outLongitude = lo;
    if (outAltitude)
        *outAltitude = al;
}

XPLM_API void XPLMSetGraphicsState(int inEnableFog, int inNumberTexUnits, int inEnableLighting,
                                   int inEnableAlphaTesting, int inEnableAlphaBlending, int inEnableDepthTesting,
                                   int inEnableDepthWriting)
{
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        checkThread("XPLMSetGraphicsState");
        // Outside a draw callback nothing is recorded or sent to GL. An out-of-range unit count is
        // recorded, but the state is still stored.
        if (!inDrawCallback()) {
            addViolation("XPLMSetGraphicsState outside a draw callback");
            return;
        }
        // the SDK documents up to four texture units
        if (inNumberTexUnits < 0 || inNumberTexUnits > 4)
            addViolation("XPLMSetGraphicsState with " + std::to_string(inNumberTexUnits) + " texture units");
        xpsim::GraphicsState& g = display().graphics;
        g.fog = inEnableFog;
        g.texUnits = inNumberTexUnits;
        g.lighting = inEnableLighting;
        g.alphaTest = inEnableAlphaTesting;
        g.blending = inEnableAlphaBlending;
        g.depthTest = inEnableDepthTesting;
        g.depthWrite = inEnableDepthWriting;
        // calls counts every accepted call; tests read it through graphicsState.
        g.calls += 1;
    }
    // The state is recorded even without a GL context, and GL is touched only when glReady says
    // so.
    if (!glReady())
        return;
    // A texture-unit count above zero only toggles GL_TEXTURE_2D on the active unit. The blend
    // function is set to ordinary alpha blending on every call, whether or not blending is
    // enabled.
    auto set = [](GLenum cap, int on) { on ? glEnable(cap) : glDisable(cap); };
    set(GL_FOG, inEnableFog);
    set(GL_TEXTURE_2D, inNumberTexUnits > 0);
    set(GL_LIGHTING, inEnableLighting);
    set(GL_ALPHA_TEST, inEnableAlphaTesting);
    set(GL_BLEND, inEnableAlphaBlending);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    set(GL_DEPTH_TEST, inEnableDepthTesting);
    glDepthMask(inEnableDepthWriting ? GL_TRUE : GL_FALSE);
}

XPLM_API void XPLMGenerateTextureNumbers(int* outTextureIDs, int inCount)
{
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        checkThread("XPLMGenerateTextureNumbers");
        // A null output or a count of zero or less returns with nothing written.
        if (!outTextureIDs || inCount <= 0)
            return;
    }
    // With a GL context the ids are real texture names generated outside the lock; without one
    // they come from the nextTexture counter.
    if (ensureGl(nullptr)) {
        std::vector<GLuint> ids(std::size_t(inCount), 0);
        glGenTextures(inCount, ids.data());
        for (int i = 0; i < inCount; ++i)
            outTextureIDs[i] = int(ids[std::size_t(i)]);
    } else {
        std::lock_guard<std::mutex> lk(st().mtx);
        for (int i = 0; i < inCount; ++i)
            outTextureIDs[i] = display().nextTexture++;
    }
}

XPLM_API void XPLMBindTexture2d(int inTextureNum, int inTextureUnit)
{
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        checkThread("XPLMBindTexture2d");
        // Units outside 0..7 are recorded as violations and are not stored in sdkBound.
        if (inTextureUnit < 0 || inTextureUnit > 7)
            addViolation("XPLMBindTexture2d on texture unit " + std::to_string(inTextureUnit));
        // a texture is made or freed at start, stop, enable or disable; anything else is drawing
        if (!inDrawCallback() && !st().inLifecycle) {
            addViolation("XPLMBindTexture2d outside a draw callback");
            return;
        }
        if (inTextureUnit >= 0 && inTextureUnit < 8)
            display().sdkBound[inTextureUnit] = inTextureNum;
    }
#if defined(_WIN32)  // no GL context in the Windows build (and opengl32 stops at 1.1)
    (void)inTextureNum;
#else
    if (!glReady())
        return;
    // The unit is made active for the bind and unit 0 is restored afterwards, so later GL calls
    // act on unit 0.
    glActiveTexture(GLenum(GL_TEXTURE0 + inTextureUnit));
    glBindTexture(GL_TEXTURE_2D, GLuint(inTextureNum));
    glActiveTexture(GL_TEXTURE0);
#endif
}

namespace xpsim::detail {

// For each unit with a recorded binding, glIsTexture returning false means the texture was deleted
// while bound. The slot is then reset to 0, so each such deletion is recorded once, and where
// names the calling point in the message.
void checkBoundTextures(const char* where)
{
#if defined(_WIN32)
    (void)where;
#else
    if (!glReady())
        return;
    std::lock_guard<std::mutex> lk(st().mtx);
    for (int unit = 0; unit < 8; ++unit) {
        int& t = display().sdkBound[unit];
        if (t != 0 && !glIsTexture(GLuint(t))) {
            addViolation("texture " + std::to_string(t) + " was deleted while XPLMBindTexture2d had it bound on unit " +
                         std::to_string(unit) + " (found " + where + ")");
            t = 0;
        }
    }
#endif
}

}  // namespace xpsim::detail
