// Loading and releasing the light-object library, with the check that a simulator object names
// at least one light this installation has.
#include "lights/light_objects.h"

#include "core/log.h"
#include "core/native_path.h"
#include "core/paths.h"
#include "lights/glow_files.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

bool g_objReady = false;
XPLMObjectRef g_objFixture = nullptr, g_objFixtureBidi = nullptr, g_objFixtureHidden = nullptr;
// Each array holds one object per band, indexed 0 to 2 as loadBandObjs fills it.
XPLMObjectRef g_objGlow[3] = {}, g_objRel[3] = {}, g_objFtg[3] = {}, g_objLeadAmb[3] = {};
XPLMObjectRef g_objFtgCover = nullptr;
XPLMObjectRef g_objSimCtrGG = nullptr, g_objSimCtrYY = nullptr, g_objSimCtrGUni = nullptr, g_objSimCtrYUni = nullptr;
XPLMObjectRef g_objSimHoldY = nullptr, g_objSimHoldY1 = nullptr, g_objSimHoldY2 = nullptr;
XPLMObjectRef g_objIhp = nullptr;
XPLMObjectRef g_objNode = nullptr, g_objNodeBig = nullptr, g_objNodeAmber = nullptr;

namespace {
// Ends with a slash, so callers append a file name directly.
std::string resources()
{
    return pluginDir() + "/resources/";
}

// Null when the simulator cannot load the object; every slot treats null as not available.
XPLMObjectRef loadPath(const std::string& path)
{
    return XPLMLoadObject(systemRelative(path).c_str());
}

// The error_code overload makes an unreadable path count as absent instead of throwing.
bool fileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(nativePath(path), ec);
}

// True when any of the three bands failed to load.
bool anyNull(XPLMObjectRef objs[3])
{
    return !objs[0] || !objs[1] || !objs[2];
}

std::vector<std::string> words(const std::string& line)
{
    std::istringstream ls(line);
    std::vector<std::string> w;
    std::string t;
    while (ls >> t)
        w.push_back(t);
    return w;
}

// Collects the second word of each line whose first word starts with a capital letter; stream
// tokens are never empty, so w[0][0] exists. An unreadable file yields an empty set, which makes
// lightNamesOk accept every object.
std::set<std::string> readLightNames(const std::string& path)
{
    std::set<std::string> names;
    std::ifstream in(nativePath(path));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> w = words(line);
        if (w.size() >= 2 && w[0][0] >= 'A' && w[0][0] <= 'Z')
            names.insert(w[1]);
    }
    return names;
}

// Whether the object would draw anything here: it names no light, or not only missing ones.
bool lightNamesOk(const std::set<std::string>& names, const std::string& path, std::string& missing)
{
    // Without a name list nothing can be checked, so the object is accepted; an object file that
    // cannot be opened is left for the load to judge.
    if (names.empty())
        return true;
    std::ifstream in(nativePath(path));
    if (!in)
        return true;
    int total = 0, absent = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> w = words(line);
        // Only LIGHT_NAMED lines count, and an object with none is accepted; missing keeps the
        // first absent name and is only written while still empty.
        if (w.size() < 2 || w[0] != "LIGHT_NAMED")
            continue;
        ++total;
        if (!names.count(w[1])) {
            ++absent;
            if (missing.empty())
                missing = w[1];
        }
    }
    // Of four named lights, one absent is logged and accepted; all four absent returns false.
    if (absent > 0 && absent < total)
        logAt(LOG_INFO, "X-Plane's own " + path.substr(path.find_last_of('/') + 1) + " names " +
                            std::to_string(absent) + " light(s) this install does not have (" + missing +
                            ") - the sim drops those and draws the rest, so we still use it");
    return total == 0 || absent < total;
}

// Null when the file is not there, silently, or when every light it names is absent, with a log;
// otherwise the loaded handle.
XPLMObjectRef loadSimObject(const std::set<std::string>& names, const std::string& aptLights,
                            const std::string& sub, const std::string& file)
{
    std::string path = aptLights + sub + "/" + file;
    if (!fileExists(path))
        return nullptr;
    std::string missing;
    if (!lightNamesOk(names, path, missing)) {
        logAt(LOG_INFO, "X-Plane's own " + file + " names NO light this install has (" + missing +
                            " and the rest) - it would draw nothing, so we are not using it");
        return nullptr;
    }
    return loadPath(path);
}

// The new object is loaded before the old one is released, so that reloading the same file never
// drops its last reference (and the simulator hands the same object back).
void loadIhpObject(const std::set<std::string>& names, const std::string& aptLights)
{
    // Prefers the plug-in's own object when it passes the name check and loads; otherwise the
    // simulator's fast hold-short object, which may be null too.
    const std::string own = resources() + "ihp_amber.obj";
    std::string missing;
    XPLMObjectRef ihp = nullptr;
    if (fileExists(own) && lightNamesOk(names, own, missing))
        ihp = loadPath(own);
    if (ihp) {
        setObject(g_objIhp, ihp);
        logAt(LOG_INFO, "IHP rows: X-Plane's own hold_short_y light with its spill (ihp_amber.obj; fixed "
                        "brightness, the sim owns its look)");
        return;
    }
    // The argument loads before setObject releases the old handle, keeping the order the comment
    // above requires.
    setObject(g_objIhp, loadSimObject(names, aptLights, "fast", "inset_hold_short_Y.obj"));
    if (!g_objIhp)
        logAt(LOG_INFO, "IHP rows: no X-Plane hold-short amber found - falling back to Stoplume's amber corona");
    else
        logAt(LOG_INFO, "IHP rows: X-Plane's fast hold-short amber (no spill - ihp_amber.obj unusable: " +
                            (missing.empty() ? std::string("missing") : missing) + ")");
}
// A missing body is logged at info level since no bar draws without it; success only at debug.
void reportFixture()
{
    if (g_objFixture)
        SLM_LOG(LOG_DEBUG, "fixture object loaded OK (stopbar_body.obj)");
    else
        logAt(LOG_INFO, "FAILED to load stopbar_body.obj - no bars will draw (check E/OBJ lines above)");
}
}  // namespace

// Releasing goes through here too: setObject(slot, nullptr) unloads and empties a slot. The
// argument is evaluated before the call, so a new object is always loaded before the old one goes.
void setObject(XPLMObjectRef& slot, XPLMObjectRef obj)
{
    if (slot)
        XPLMUnloadObject(slot);
    slot = obj;
}

namespace {
// Objects taken out of their slots by replaceLater, unloaded only by releaseReplacedObjects.
std::vector<XPLMObjectRef> s_replaced;
}  // namespace

// The slot is emptied so that a later setObject into it cannot unload the kept object.
void replaceLater(XPLMObjectRef& slot)
{
    if (slot)
        s_replaced.push_back(slot);
    slot = nullptr;
}

// Clearing afterwards keeps a second call from unloading the same objects again.
void releaseReplacedObjects()
{
    for (XPLMObjectRef o : s_replaced)
        XPLMUnloadObject(o);
    s_replaced.clear();
}

std::size_t replacedObjectsLeft()
{
    return s_replaced.size();
}

// setObject releases each band's previous object, so a caller whose instances still show it moves
// it out with replaceLater first, as the brightness reload does.
void loadBandObjs(XPLMObjectRef objs[3], const std::string& family)
{
    for (int b = 0; b < 3; ++b)
        setObject(objs[b], loadPath(resources() + glowFile(family, g_glowGen, b)));
}

// Fixtures, the four generated families, the cover, the simulator's objects checked against one
// light-name list, then the markers and failure reports; every slot is refilled through setObject,
// so a reload releases what it held.
void loadLightObject()
{
    const bool newGen = regenGlow();
    const std::string res = resources();
    setObject(g_objFixture, loadPath(res + "stopbar_body.obj"));
    setObject(g_objFixtureBidi, loadPath(res + "stopbar_body_bidi.obj"));
    if (!g_objFixtureBidi)
        logAt(LOG_INFO, "FAILED to load stopbar_body_bidi.obj (a bidirectional bar's housing shows one lens)");
    setObject(g_objFixtureHidden, loadPath(res + "stopbar_body_hidden.obj"));
    if (!g_objFixtureHidden)
        logAt(LOG_INFO, "FAILED to load stopbar_body_hidden.obj (Hide light fixtures will fall back to drawing "
                        "the bodies)");
    loadBandObjs(g_objGlow, "stopbar_light");
    loadBandObjs(g_objRel, "rel_light");
    loadBandObjs(g_objFtg, "ftg_green");
    loadBandObjs(g_objLeadAmb, "lead_amber");
    // Runs only when regenGlow reported writing a new generation, and only after all four families
    // have loaded from g_glowGen.
    if (newGen)
        sweepGlowGens(res, g_glowGen);
    setObject(g_objFtgCover, loadPath(res + "ftg_cover.obj"));

    const std::string sys = systemPath();
    const std::string aptLights = sys + "Resources/default scenery/sim objects/apt_lights/";
    // Read once and shared by every simulator object's check below; centreline rows come from the
    // fast folder, hold-short ones from the slow folder.
    std::set<std::string> names = readLightNames(sys + "Resources/bitmaps/world/lites/lights.txt");
    setObject(g_objSimCtrGG, loadSimObject(names, aptLights, "fast", "inset_centerline_twy_GG.obj"));
    setObject(g_objSimCtrYY, loadSimObject(names, aptLights, "fast", "inset_centerline_twy_YY.obj"));
    setObject(g_objSimCtrGUni, loadSimObject(names, aptLights, "fast", "inset_centerline_twy_G_uni.obj"));
    setObject(g_objSimCtrYUni, loadSimObject(names, aptLights, "fast", "inset_centerline_twy_Y_uni.obj"));
    setObject(g_objSimHoldY, loadSimObject(names, aptLights, "slow", "inset_hold_short_Y.obj"));
    setObject(g_objSimHoldY1, loadSimObject(names, aptLights, "slow", "inset_hold_short_Y1.obj"));
    setObject(g_objSimHoldY2, loadSimObject(names, aptLights, "slow", "inset_hold_short_Y2.obj"));
    loadIhpObject(names, aptLights);
    if (g_objSimHoldY && (!g_objSimHoldY1 || !g_objSimHoldY2))
        logAt(LOG_INFO, "X-Plane's flashing hold-short objects were not found - putting code 104 back steady");
    if (g_objSimCtrGG && (!g_objSimCtrGUni || !g_objSimCtrYUni))
        logAt(LOG_INFO, "X-Plane's unidirectional centreline objects are unusable - lead-on rows fall back to the "
                        "bidirectional ones (an outbound row will light both ways)");
    if (g_objSimCtrGG && g_objSimCtrYY)
        logAt(LOG_INFO, "using X-Plane's own taxiway light objects for the lead-on (the panel's brightness sliders "
                        "do not apply to them - the sim owns their look)");
    else
        logAt(LOG_INFO, "X-Plane's own apt light objects were not found - falling back to Stoplume's coronas");

    if (anyNull(g_objFtg))
        logAt(LOG_INFO, "FAILED to load an FTG green object (Follow-the-Greens test lights won't show)");
    if (anyNull(g_objLeadAmb))
        logAt(LOG_INFO, "FAILED to load a lead-on amber object (a 105 run falls back to plain green)");
    if (!g_objFtgCover)
        logAt(LOG_INFO, "FAILED to load ftg_cover.obj (cover test unavailable)");
    setObject(g_objNode, loadPath(res + "node_arrow_small.obj"));
    setObject(g_objNodeBig, loadPath(res + "node_arrow_big.obj"));
    setObject(g_objNodeAmber, loadPath(res + "node_arrow_amber.obj"));
    // The amber marker is reported only when both arrow markers loaded, so one message covers each
    // case.
    if (!g_objNode || !g_objNodeBig)
        logAt(LOG_INFO, "FAILED to load a node-arrow marker object (contribution mode markers won't show)");
    else if (!g_objNodeAmber)
        logAt(LOG_INFO, "FAILED to load node_arrow_amber.obj (the amber row's centre marker won't show)");
    reportFixture();
    if (anyNull(g_objGlow))
        logAt(LOG_INFO, "FAILED to load a glow object - lights won't show (check E/OBJ lines above)");
}

// Fills only the empty slots: nothing is released, so loaded bodies and whatever was made of them
// stay.
void loadMissingFixtures()
{
    const std::string res = resources();
    if (!g_objFixture)
        g_objFixture = loadPath(res + "stopbar_body.obj");
    if (!g_objFixtureBidi)
        g_objFixtureBidi = loadPath(res + "stopbar_body_bidi.obj");
    if (!g_objFixtureHidden)
        g_objFixtureHidden = loadPath(res + "stopbar_body_hidden.obj");
    reportFixture();
}

void unloadLightObjects()
{
    // Each held object is unloaded and every handle left null, so a later loadLightObject or
    // loadMissingFixtures starts from nothing.
    for (XPLMObjectRef* slot : {&g_objFixture, &g_objFixtureBidi, &g_objFixtureHidden, &g_objFtgCover,
                                &g_objSimCtrGG, &g_objSimCtrYY, &g_objSimCtrGUni, &g_objSimCtrYUni, &g_objSimHoldY,
                                &g_objSimHoldY1, &g_objSimHoldY2, &g_objIhp, &g_objNode, &g_objNodeBig,
                                &g_objNodeAmber})
        setObject(*slot, nullptr);
    for (XPLMObjectRef* fam : {g_objGlow, g_objRel, g_objFtg, g_objLeadAmb})
        for (int b = 0; b < 3; ++b)
            setObject(fam[b], nullptr);
    // Runs after the slots are emptied and unloads the objects replaceLater kept.
    releaseReplacedObjects();
}
