// xpsim's world: its earth model, the Y probe, OBJ8 loading with reference counts, instance rules
// and the leak report at stop.
#include "sim_fixture.h"
#include "xpsim.h"

#include <XPLMGraphics.h>
#include <XPLMInstance.h>
#include <XPLMScenery.h>
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {
// Always succeeds and names the plug-in "world"; only the name buffer is written, the other two
// are left as they came.
int plainStart(char* n, char*, char*)
{
    std::strcpy(n, "world");
    return 1;
}
void noop() {}
int one() { return 1; }
void msg(int, int, void*) {}
// An empty, null-terminated dataref list: the form XPLMCreateInstance accepts, where a null list
// is refused.
const char* kNoRefs[] = {nullptr};
// A non-null data array to pass with the empty dataref list, so that only the case that passes
// null is reported as a null data pointer.
const float kData[1] = {0};

// Each test starts from a reset xpsim with a fresh tree in its own temporary folder and a started
// plug-in whose callbacks do nothing.
class WorldTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    xpsim::Tree tree;
    void SetUp() override
    {
        testsupport::breaksInstanceRules();  // these are the tests of those rules
        // Reset comes first so that the tree, entry points and start below all land on a simulator
        // with nothing left from an earlier test.
        xpsim::reset();
        tree = xpsim::makeTree(dir.str());
        xpsim::EntryPoints ep;
        ep.start = plainStart;
        ep.stop = noop;
        ep.enable = one;
        ep.disable = noop;
        ep.message = msg;
        xpsim::setEntryPoints(ep);
        xpsim::start();
    }
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before any later line loads it.
    void write(const std::string& rel, const std::string& text) { std::ofstream(tree.root + "/" + rel) << text; }
    // Only the position is set; value-initialisation leaves pitch, heading and roll at zero, and
    // structSize is the full size so no size rule is tripped.
    XPLMDrawInfo_t at(float x, float y, float z)
    {
        XPLMDrawInfo_t d{};
        d.structSize = sizeof d;
        d.x = x;
        d.y = y;
        d.z = z;
        return d;
    }
};

TEST_F(WorldTest, WorldAndLocalAreExactInversesOnASphere)
{
    // The origin sits at 47.3 N 8.5 E, so a point 0.01 degrees north and 0.02 degrees east must
    // come out at positive x and negative z.
    xpsim::shiftOrigin(47.3, 8.5);
    double x, y, z, lat, lon, alt;
    XPLMWorldToLocal(47.31, 8.52, 400.0, &x, &y, &z);
    EXPECT_GT(x, 0);
    EXPECT_LT(z, 0) << "north is -z";
    XPLMLocalToWorld(x, y, z, &lat, &lon, &alt);
    // A tolerance of 1e-10 degrees asks for an exact round trip, which a flat tangent-plane
    // approximation would miss.
    EXPECT_NEAR(lat, 47.31, 1e-10);
    EXPECT_NEAR(lon, 8.52, 1e-10);
    EXPECT_NEAR(alt, 400.0, 1e-6);
    // the earth curves away: a sea-level point 10 km off lies below the tangent plane
    XPLMWorldToLocal(47.3 + xpsim::metresNorthToDegrees(10000), 8.5, 0.0, &x, &y, &z);
    // The drop is about d squared over 2R: with d = 10,000 m and R near 6,378 km, 1e8 / 12.76e6
    // gives about 7.84 m below the plane.
    EXPECT_NEAR(y, -7.84, 0.01);
}

TEST_F(WorldTest, YProbeHitsTerrainMissesHolesAndWaitsForLateTerrain)
{
    xpsim::shiftOrigin(50, 8);
    xpsim::setFlatTerrain(200);
    XPLMProbeRef p = XPLMCreateProbe(xplm_ProbeY);
    XPLMProbeInfo_t info{};
    info.structSize = sizeof info;
    // 500 m east and 800 m north of the origin, probed straight down from the local plane.
    ASSERT_EQ(XPLMProbeTerrainXYZ(p, 500, 0, -800, &info), xplm_ProbeHitTerrain);
    double lat, lon, alt;
    XPLMLocalToWorld(info.locationX, info.locationY, info.locationZ, &lat, &lon, &alt);
    EXPECT_NEAR(alt, 200.0, 0.01);
    // The hole is centred on the point just hit, so the same probe misses while the origin, well
    // outside it, still hits.
    xpsim::addTerrainHole(lat, lon, 3.0);
    EXPECT_EQ(XPLMProbeTerrainXYZ(p, 500, 0, -800, &info), xplm_ProbeMissed);
    EXPECT_EQ(XPLMProbeTerrainXYZ(p, 0, 0, 0, &info), xplm_ProbeHitTerrain);
    // Until the named frame the terrain is not there yet, so even the origin misses; two frames
    // later it hits again.
    xpsim::setTerrainLoadsAtFrame(xpsim::frame() + 2);
    EXPECT_EQ(XPLMProbeTerrainXYZ(p, 0, 0, 0, &info), xplm_ProbeMissed);
    xpsim::runFrames(2);
    EXPECT_EQ(XPLMProbeTerrainXYZ(p, 0, 0, 0, &info), xplm_ProbeHitTerrain);
    // A structSize other than the struct's own makes the probe fail with an error and also leaves
    // a violation naming the bad size.
    info.structSize = 40;
    EXPECT_EQ(XPLMProbeTerrainXYZ(p, 0, 0, 0, &info), xplm_ProbeError);
    XPLMDestroyProbe(p);
    EXPECT_THAT(xpsim::violations(), Contains(HasSubstr("bad structSize")));
}

TEST_F(WorldTest, LoaderRefusesWhatTheSimulatorRefusesAndCachesByPath)
{
    testsupport::keepsFile(".obj");  // the refused files it writes
    // The header shared by the files below: the line-ending mark, version 800, the OBJ tag and a
    // blank line.
    const std::string head = "I\n800\nOBJ\n\n";
    // Three vertices, three indices and one whole triangle; the light name is absent from the
    // installed table, so it is dropped while the object still loads.
    write("good.obj", head + "TEXTURE t.png\nPOINT_COUNTS 3 0 0 3\nVT 0 0 0 0 1 0 0 0\nVT 1 0 0 0 1 0 0 0\n"
                             "VT 0 0 1 0 1 0 0 0\nIDX 0\nIDX 1\nIDX 2\nTRIS 0 3\nLIGHT_NAMED unknown_light 0 0 0\n");
    // Refused files, one fault each: two vertices declared with one given, an unknown command,
    // version 700, and TRIS over indices never declared.
    write("counts.obj", head + "POINT_COUNTS 2 0 0 0\nVT 0 0 0 0 1 0 0 0\n");
    write("command.obj", head + "POINT_COUNTS 0 0 0 0\nFROBNICATE 1\n");
    write("header.obj", "I\n700\nOBJ\n");
    write("tris.obj", head + "POINT_COUNTS 0 0 0 0\nTRIS 0 3\n");
    // Installs the light table that the good object's light names are checked against.
    xpsim::installAirportLights(tree);
    XPLMObjectRef a = XPLMLoadObject("good.obj");
    ASSERT_NE(a, nullptr);
    // The two spellings of the path must resolve to one cache entry, so the second load adds a
    // reference rather than a second object.
    EXPECT_EQ(XPLMLoadObject("./good.obj"), a) << "the same path gives the same object";
    xpsim::ObjectInfo info;
    ASSERT_TRUE(xpsim::objectInfo(a, &info));
    EXPECT_EQ(info.refs, 2);
    EXPECT_EQ(info.texture, "t.png");
    EXPECT_EQ(info.droppedLights, std::vector<std::string>{"unknown_light"});
    // The missing file counts too: each of the five refusals returns null and writes exactly one
    // "could not load" line.
    for (const char* bad : {"counts.obj", "command.obj", "header.obj", "tris.obj", "missing.obj"})
        EXPECT_EQ(XPLMLoadObject(bad), nullptr) << bad;
    const std::vector<std::string> log = xpsim::logTexts();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("E/OBJ: could not load ", 0) == 0; }),
              5);
    // Two unloads match the two loads and are clean; the third finds the object already purged and
    // is reported.
    XPLMUnloadObject(a);
    XPLMUnloadObject(a);
    EXPECT_TRUE(xpsim::violations().empty());
    XPLMUnloadObject(a);
    EXPECT_THAT(xpsim::violations(), Contains(HasSubstr("purged object")));
}

TEST_F(WorldTest, InstanceRulesAndOriginShift)
{
    write("o.obj", "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n");
    XPLMObjectRef o = XPLMLoadObject("o.obj");
    // A null object and a null dataref list are each refused with a null result, and each leaves a
    // violation checked below.
    EXPECT_EQ(XPLMCreateInstance(nullptr, kNoRefs), nullptr);
    EXPECT_EQ(XPLMCreateInstance(o, nullptr), nullptr);
    XPLMInstanceRef i = XPLMCreateInstance(o, kNoRefs);
    ASSERT_NE(i, nullptr);
    XPLMUnloadObject(o);  // the simulator would free the object under its instance
    XPLMDrawInfo_t d = at(10, 2, -20);
    // Outside drawing, with full structSize and data, this call is clean; each following call
    // breaks one rule.
    XPLMInstanceSetPosition(i, &d, kData);
    xpsim::setDrawing(true);
    XPLMInstanceSetPosition(i, &d, kData);
    xpsim::setDrawing(false);
    d.structSize = 24;
    XPLMInstanceSetPosition(i, &d, kData);
    // 28 is the full size of XPLMDrawInfo_t (seven 4-byte fields), so only the null data pointer
    // is at fault here.
    d.structSize = 28;
    XPLMInstanceSetPosition(i, &d, nullptr);
    auto v = xpsim::violations();
    EXPECT_THAT(v, Contains(HasSubstr("with a null object")));
    EXPECT_THAT(v, Contains(HasSubstr("null dataref array")));
    EXPECT_THAT(v, Contains(HasSubstr("inside a draw callback")));
    EXPECT_THAT(v, Contains(HasSubstr("structSize 24")));
    EXPECT_THAT(v, Contains(HasSubstr("null data pointer")));
    EXPECT_THAT(v, Contains("XPLMUnloadObject released the last reference to o.obj while 1 instance(s) of it live"));
    // Cleared so that the origin shift and the destroys below are judged on their own.
    xpsim::clearViolations();

    xpsim::InstanceInfo before;
    ASSERT_TRUE(xpsim::instanceInfo(i, &before));
    // The instance's local numbers do not follow the origin, so the world latitude it now stands
    // on moves with it, while the one recorded when set stays.
    xpsim::shiftOrigin(0.01, 0.01);
    xpsim::InstanceInfo after;
    ASSERT_TRUE(xpsim::instanceInfo(i, &after));
    EXPECT_FLOAT_EQ(after.x, 10.0f) << "local numbers stay";
    EXPECT_DOUBLE_EQ(after.latWhenSet, before.latWhenSet);
    EXPECT_GT(std::fabs(after.latNow - before.latNow), 0.009);

    XPLMDestroyInstance(i);
    EXPECT_TRUE(xpsim::violations().empty());
    XPLMDestroyInstance(i);
    EXPECT_THAT(xpsim::violations(), Contains(HasSubstr("destroyed instance")));
    // The object's last reference went at the unload above; once its only instance is destroyed
    // the handle is gone.
    EXPECT_EQ(XPLMCreateInstance(o, kNoRefs), nullptr) << "the object went with its last instance";
}

TEST_F(WorldTest, DestroyedInstancesAreFreedAndTheirHandlesStayKnownAsDestroyed)
{
    write("o.obj", "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n");
    XPLMObjectRef o = XPLMLoadObject("o.obj");
    XPLMInstanceRef keep = XPLMCreateInstance(o, kNoRefs);
    XPLMInstanceRef first = nullptr;
    // 20000 create-and-destroy cycles: every handle must be new, yet only the record of the live
    // instance keep may remain.
    std::set<void*> handles;
    for (int k = 0; k < 20000; ++k) {
        XPLMInstanceRef i = XPLMCreateInstance(o, kNoRefs);
        handles.insert(i);
        if (!first)
            first = i;
        XPLMDestroyInstance(i);
    }
    EXPECT_EQ(handles.size(), 20000u) << "a freed instance's handle is never given out again";
    EXPECT_EQ(xpsim::instanceRecords(), 1u);
    XPLMDrawInfo_t d = at(0, 0, 0);
    // The first destroyed handle, a pointer that was never an instance, and the live instance:
    // ElementsAre demands exactly the two reports, in this order, and none for keep.
    XPLMInstanceSetPosition(first, &d, kData);
    XPLMInstanceSetPosition(reinterpret_cast<XPLMInstanceRef>(&d), &d, kData);
    XPLMInstanceSetPosition(keep, &d, kData);
    EXPECT_THAT(xpsim::violations(), ::testing::ElementsAre("XPLMInstanceSetPosition on a destroyed instance",
                                                            "XPLMInstanceSetPosition on an unknown instance"));
    XPLMDestroyInstance(keep);
    XPLMUnloadObject(o);
    // With keep destroyed and the object unloaded, no instance record is left.
    EXPECT_EQ(xpsim::instanceRecords(), 0u);
}

TEST_F(WorldTest, LiveInstancesAndHeldObjectsAtStopAreLeaks)
{
    write("o.obj", "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n");
    XPLMObjectRef o = XPLMLoadObject("o.obj");
    // Neither the instance nor the object is released before stop, so each leaves its own leak
    // line.
    XPLMCreateInstance(o, kNoRefs);
    xpsim::stop();
    auto l = xpsim::leaks();
    EXPECT_THAT(l, Contains("leak: instance of o.obj not destroyed"));
    EXPECT_THAT(l, Contains("leak: object o.obj still loaded (1 reference(s))"));
}

TEST_F(WorldTest, AirportLightsInstallWithOptions)
{
    // omitNames takes a light out of lights.txt and omitFiles leaves one object file unwritten.
    xpsim::AirportLightOptions opt;
    opt.omitNames = {"xps_twy_green"};
    opt.omitFiles = {"slow/inset_hold_short_Y2.obj"};
    xpsim::installAirportLights(tree, opt);
    const std::string apt = xpsim::airportLightsFolder(tree);
    std::ifstream list(tree.root + "/Resources/bitmaps/world/lites/lights.txt");
    std::string text((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("LIGHT spot_params_bb_day_pm"), std::string::npos);
    // The trailing space keeps a longer light name that starts with this one from matching.
    EXPECT_EQ(text.find("LIGHT xps_twy_green "), std::string::npos);
    EXPECT_TRUE(std::ifstream(apt + "/fast/inset_centerline_twy_GG.obj").good());
    EXPECT_FALSE(std::ifstream(apt + "/slow/inset_hold_short_Y2.obj").good());
    // Loaded by its path from the tree root; its three kept lights are counted and the omitted
    // name is listed as dropped.
    XPLMObjectRef gg = XPLMLoadObject("Resources/default scenery/sim objects/apt_lights/fast/inset_centerline_twy_GG.obj");
    xpsim::ObjectInfo info;
    ASSERT_TRUE(xpsim::objectInfo(gg, &info));
    EXPECT_EQ(info.lights.size(), 3u);
    EXPECT_EQ(info.droppedLights, std::vector<std::string>{"xps_twy_green"});
    XPLMUnloadObject(gg);
}

}  // namespace

// What the simulator's OBJ8 loader refuses or misreads, each refused with its reason: the header,
// the counts against the points and indices given, whole triangles, and the parameterised lights
// the plug-in writes, by name and parameter count. The files the plug-in ships load.
TEST_F(WorldTest, ObjFilesTheLoaderWouldRefuseOrMisreadAreRefusedWithTheirReason)
{
    testsupport::keepsFile(".obj");  // the refused files it writes
    // Already carries POINT_COUNTS, so a case that adds another has the counts twice.
    const std::string head = "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n";
    // Three vertices and three indices declared, with no IDX yet: each case adds its own indices.
    const std::string tri = "I\n800\nOBJ\n\nPOINT_COUNTS 3 0 0 3\nVT 0 0 0 0 1 0 0 0\nVT 1 0 0 0 1 0 0 0\n"
                            "VT 0 0 1 0 1 0 0 0\n";
    // A name, the three position numbers and the first three parameters; the cases append the
    // rest, so "2000cd 0 0 -1 0.35" makes the 8 this light takes.
    const std::string spot = "LIGHT_PARAM spot_params_bb_day_pm 0 0.02 -0.06  4.37 0.10 0.04  ";
    struct Case {
        std::string text, why;  // why empty: it loads
    } cases[] = {
        {head + spot + "2000cd  0 0 -1  0.35\n"
                "LIGHT_PARAM airplane_generic_sp 0 0.02 -0.06  4.37 0.10 0.04  1  15.0  0.866\n", ""},
        {head + spot + "0cd  0 0 -1  0.35\n", ""},
        {"\n" + head, "header"},
        {"I\n800\n\nOBJ\n" + head.substr(10), "header"},
        {"I\n800 # version\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n", ""},
        {tri + "IDX 0\nIDX 1\nIDX 2\nTRIS 0 3\n", ""},
        {tri + "IDX 0\nIDX 1\nIDX 2\nTRIS 0 2\n", "not whole triangles"},
        {tri + "IDX10 0 1 2 0 1 2 0 1 2 0\n", "POINT_COUNTS do not match"},
        {tri + "IDX 0 1\nIDX 2\n", "IDX before POINT_COUNTS or without its 1 index(es)"},
        {tri + "IDX 0\nIDX 1\nIDX x\n", "not an index"},
        {"I\n800\nOBJ\n\nPOINT_COUNTS 1 0 0 0\nVT 0 0 0 0 1 0 0\n", "without its eight numbers"},
        {"I\n800\nOBJ\n\nPOINT_COUNTS 1 0 0 0\nVT 0 0 nan 0 1 0 0 0\n", "not a number"},
        {"I\n800\nOBJ\n\nPOINT_COUNTS 0 1 0 0\n", "VLINE or VLIGHT"},
        {"I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 -1\n", "four counts"},
        {head + "POINT_COUNTS 0 0 0 0\n", "four counts, once"},
        {head + spot + "-1000cd  0 0 -1  0.35\n", "INTENSITY -1000cd out of its range"},
        {head + spot + "2000cd  0 0 -1\n", "spot_params_bb_day_pm with 7 parameters, it takes 8"},
        {head + spot + "2000cd  0 0 -1  0.35 1\n", "with 9 parameters, it takes 8"},
        {head + spot + "2000lm  0 0 -1  0.35\n", "INTENSITY \"2000lm\", not a number"},
        {head + "LIGHT_PARAM airplane_generic_sp 0 0 0  1 0 0  1  0.0  0.866\n", "SIZE 0.0 out of its range"},
        {head + "LIGHT_PARAM airplane_generic_sp 0 0 0  1 0 0  1  15.0\n", "with 5 parameters, it takes 6"},
        {head + "LIGHT_PARAM spot_params_bb_pm 0 0 0  1 0 0  2000cd  0 0 -1  0.35\n",
         "a light xpsim's table does not know: spot_params_bb_pm"},
        {head + "LIGHT_PARAM spot_params_bb_day_pm 0 0\n", "without a name and a position"},
        {head + "LIGHT_NAMED some_light 0 0\n", "LIGHT_NAMED without a name and a position"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case gets its own file, case0.obj, case1.obj and so on, so a failure can be found
        // on disk.
        const std::string path = tree.root + "/case" + std::to_string(n++) + ".obj";
        std::ofstream(path) << c.text;
        std::string why;
        // The check must pass exactly when no reason is expected; on a refusal the reason must
        // contain the expected text.
        EXPECT_EQ(xpsim::checkObjFile(path, &why), c.why.empty()) << why;
        if (!c.why.empty()) {
            EXPECT_THAT(why, HasSubstr(c.why));
        }
    }
    // Every .obj under the source tree's resources must pass the same check.
    for (const auto& e : std::filesystem::directory_iterator(std::string(STOPLUME_SOURCE_DIR) + "/resources"))
        if (e.path().extension() == ".obj") {
            std::string why;
            EXPECT_TRUE(xpsim::checkObjFile(e.path().string(), &why)) << e.path() << ": " << why;
        }
}
