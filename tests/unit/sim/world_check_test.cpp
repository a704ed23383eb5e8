// The checks run after every test fail on what they are there to catch: each planted fault below
// is a test of its own, run in a child process of this program, which must fail naming the fault.
#include "child_process.h"
#include "sim_fixture.h"
#include "world_check.h"
#include "xpsim.h"

#include <XPLMInstance.h>
#include <XPLMScenery.h>
#include <XPLMUtilities.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using testsupport::SimTest;
using testsupport::TempDir;

const char* kPlantVar = "STOPLUME_PLANT_FAULT";

// Only the child process plants the faults.
#define PLANTED_ONLY()                                 \
    if (!std::getenv(kPlantVar))                       \
    GTEST_SKIP() << "a planted fault, run by WorldCheck.EachPlantedFaultFailsItsTest"

const std::string kObj = "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n";

TEST(WorldCheckPlanted, LeakedDescriptor)
{
    PLANTED_ONLY();
    static TempDir dir;  // outlives the test, so that the descriptor's target is still named
    const std::string path = dir.str() + "/leaked-file";
    std::ofstream(path) << "x";
    EXPECT_GE(::open(path.c_str(), O_RDONLY), 0);
}

class WorldCheckPlantedSim : public SimTest {};

TEST_F(WorldCheckPlantedSim, OrphanInstance)
{
    PLANTED_ONLY();
    std::ofstream(tree.root + "/orphan.obj") << kObj;
    startEnabled();
    xpsim::runFrames(2);
    XPLMObjectRef o = XPLMLoadObject("orphan.obj");
    const char* none[] = {nullptr};
    ASSERT_NE(XPLMCreateInstance(o, none), nullptr);
    // stopped by the fixture: the check at the stop finds the instance no record keeps
}

TEST_F(WorldCheckPlantedSim, DoubleDestroy)
{
    PLANTED_ONLY();
    std::ofstream(tree.root + "/twice.obj") << kObj;
    startEnabled();
    XPLMObjectRef o = XPLMLoadObject("twice.obj");
    const char* none[] = {nullptr};
    XPLMInstanceRef i = XPLMCreateInstance(o, none);
    XPLMDestroyInstance(i);
    XPLMDestroyInstance(i);
    XPLMUnloadObject(o);
}

TEST_F(WorldCheckPlantedSim, ObjectTheLibraryDoesNotHold)
{
    PLANTED_ONLY();
    std::ofstream(tree.root + "/stray.obj") << kObj;
    startEnabled();
    XPLMObjectRef o = XPLMLoadObject("stray.obj");
    ASSERT_NE(o, nullptr);
    xpsim::stop();  // the check at the stop finds the reference no slot holds
    XPLMUnloadObject(o);
}

TEST(WorldCheckPlanted, AppendedObj)
{
    PLANTED_ONLY();
    TempDir dir;
    for (int i = 0; i < 2; ++i)
        std::ofstream(dir.str() + "/twice_day.obj", std::ios::app) << kObj;
}

TEST(WorldCheckPlanted, StrayTemporaryAndBrokenSettings)
{
    PLANTED_ONLY();
    TempDir dir;
    std::ofstream(dir.str() + "/apt.dat.stoplume-tmp") << "x";
    std::ofstream(dir.str() + "/settings.json") << "{\"dusk_pct\": 2";
}

TEST(WorldCheckPlanted, TwoLineLogMessage)
{
    PLANTED_ONLY();
    xpsim::reset();
    XPLMDebugString("Stoplume: one\nStoplume: two\n");
}

TEST(WorldCheckPlanted, LogMessageCutByNul)
{
    PLANTED_ONLY();
    xpsim::reset();
    const char text[] = "Stoplume: cut\0 here\n";
    XPLMDebugString(text);
}

TEST(WorldCheckPlanted, DeclaredKeepsPass)
{
    PLANTED_ONLY();
    static TempDir dir;
    const std::string path = dir.str() + "/kept-open";
    std::ofstream(path) << "x";
    testsupport::allowDescriptor("/kept-open");
    EXPECT_GE(::open(path.c_str(), O_RDONLY), 0);
    TempDir tree;
    std::ofstream(tree.str() + "/x.stoplume-part") << "x";
    testsupport::keepsFile(".stoplume-part");
}

// Runs one planted test in a child process; its exit status and output.
int runPlanted(const std::string& name, std::string* out)
{
    return testsupport::runCaptured({"/proc/" + std::to_string(getpid()) + "/exe", "--gtest_filter=" + name}, out,
                                    {std::string(kPlantVar) + "=1"});
}

TEST(WorldCheck, EachPlantedFaultFailsItsTest)
{
    struct Case {
        const char* test;
        std::vector<std::string> named;  // what the failure says
    };
    const std::vector<Case> cases = {
        {"WorldCheckPlanted.LeakedDescriptor", {"descriptor the test opened is still open", "/leaked-file"}},
        {"WorldCheckPlantedSim.OrphanInstance",
         {"at a stop: 1 instance(s) that no record keeps (0 retired still to go): 1 of orphan.obj",
          "leak: instance of orphan.obj not destroyed"}},
        {"WorldCheckPlantedSim.DoubleDestroy", {"XPLMDestroyInstance on a destroyed instance"}},
        {"WorldCheckPlantedSim.ObjectTheLibraryDoesNotHold",
         {"at a stop: object stray.obj loaded with 1 reference(s), 0 held by the object library"}},
        {"WorldCheckPlanted.AppendedObj", {"/twice_day.obj: the simulator would refuse this OBJ file"}},
        {"WorldCheckPlanted.StrayTemporaryAndBrokenSettings",
         {"/apt.dat.stoplume-tmp: a temporary file of a write left behind", "/settings.json: not whole JSON"}},
        {"WorldCheckPlanted.TwoLineLogMessage", {"a line end inside one message"}},
        {"WorldCheckPlanted.LogMessageCutByNul", {"a line without its newline: \"Stoplume: cut\""}},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_NE(runPlanted(c.test, &out), 0) << c.test << " passed:\n" << out;
        for (const std::string& s : c.named)
            EXPECT_NE(out.find(s), std::string::npos) << c.test << " does not say \"" << s << "\":\n" << out;
    }
    std::string out;
    EXPECT_EQ(runPlanted("WorldCheckPlanted.DeclaredKeepsPass", &out), 0) << out;
}

}  // namespace
