// The light-object library: the plug-in's fixture bodies and marker arrows, the generated
// per-band light objects and the simulator's own airport light objects. A null handle means the
// object is not available. Main thread only.
#pragma once
#include <XPLMScenery.h>

#include <cstddef>
#include <string>

// Whether the deferred object load is done; set by the light steps' deferred load, cleared at start.
extern bool g_objReady;

extern XPLMObjectRef g_objFixture, g_objFixtureBidi, g_objFixtureHidden;
extern XPLMObjectRef g_objGlow[3], g_objRel[3], g_objFtg[3], g_objLeadAmb[3];  // per band
extern XPLMObjectRef g_objFtgCover;
extern XPLMObjectRef g_objSimCtrGG, g_objSimCtrYY, g_objSimCtrGUni, g_objSimCtrYUni;
extern XPLMObjectRef g_objSimHoldY, g_objSimHoldY1, g_objSimHoldY2;
extern XPLMObjectRef g_objIhp;
extern XPLMObjectRef g_objNode, g_objNodeBig, g_objNodeAmber;

// (Re)generates the light files and loads the whole library.
void loadLightObject();
// The fixture-object retry: loads the fixture bodies that are not loaded and releases nothing,
// since instances of every other object may be shown.
void loadMissingFixtures();
// Loads the day, dusk and night objects of one generated family from the current generation.
void loadBandObjs(XPLMObjectRef objs[3], const std::string& family);
// Releases every object the library holds, the replaced ones too.
void unloadLightObjects();
// Takes the object out of its handle without releasing it: kept among the replaced objects, which
// instances made of it may still show, until releaseReplacedObjects.
void replaceLater(XPLMObjectRef& slot);
// Releases the replaced objects (no instance of them may be left).
void releaseReplacedObjects();
// Replaced objects not released yet.
std::size_t replacedObjectsLeft();
// Puts an object into a handle, releasing the one it held.
void setObject(XPLMObjectRef& slot, XPLMObjectRef obj);
