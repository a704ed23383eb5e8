// The generated light files: their bytes, names, generations, sweeping and the failed write.
#include "lights_fixture.h"

#include <locale>

using namespace lightstest;

namespace {

// Starts from a clean enable and a single regeneration, so generation 1 is written. Each file is
// compared whole, so any change to number formatting, spacing or line order breaks the test.
TEST_F(LightsTest, FamilyFileAndCoverAreByteExact)
{
    startEnabled();
    ASSERT_TRUE(regenGlow());
    EXPECT_EQ(g_glowGen, 1);
    // The day stop-bar file carries a second airplane_generic_sp line for the spill. The green
    // family at night has only the spot line, with direction 0 1 0 and last value 1 instead of 0 0
    // -1 and 0.35.
    EXPECT_EQ(readFile(res + "stopbar_light_g1_day.obj"),
              "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n"
              "LIGHT_PARAM spot_params_bb_day_pm 0 0.02 -0.06  4.37 0.10 0.04  2000cd  0 0 -1  0.35\n"
              "LIGHT_PARAM airplane_generic_sp 0 0.02 -0.06  4.37 0.10 0.04  1  15.0  0.866\n");
    EXPECT_EQ(readFile(res + "ftg_green_g1_night.obj"),
              "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n"
              "LIGHT_PARAM spot_params_bb_day_pm 0 0.02 -0.06  0 1.36 0.35  200cd  0 1 0  1\n");
    EXPECT_EQ(readFile(res + "rel_light_g1_dusk.obj"),
              "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n"
              "LIGHT_PARAM spot_params_bb_day_pm 0 0.02 -0.06  4.37 0.10 0.04  400cd  0 0 -1  0.293\n"
              "LIGHT_PARAM airplane_generic_sp 0 0.02 -0.06  4.37 0.10 0.04  1  15.0  0.866\n");
    // The hidden body is written with all point counts zero and no geometry.
    EXPECT_EQ(readFile(res + "stopbar_body_hidden.obj"), "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n");

    // The cover is a box of 8 vertices spanning x ±0.175, y 0 to 0.035 and z ±5. Every vertex has
    // normal 0 1 0 and the same texture coordinate.
    std::string cover = "I\n800\nOBJ\n\nTEXTURE fixture.png\nPOINT_COUNTS 8 0 0 36\n"
                        "VT -0.175 0.035 -5  0 1 0  0.02 0.02\nVT 0.175 0.035 -5  0 1 0  0.02 0.02\n"
                        "VT 0.175 0.035 5  0 1 0  0.02 0.02\nVT -0.175 0.035 5  0 1 0  0.02 0.02\n"
                        "VT -0.175 0 -5  0 1 0  0.02 0.02\nVT 0.175 0 -5  0 1 0  0.02 0.02\n"
                        "VT 0.175 0 5  0 1 0  0.02 0.02\nVT -0.175 0 5  0 1 0  0.02 0.02\n";
    // 36 indices form 12 triangles, two for each of the box's six faces, drawn by the single TRIS
    // 0 36.
    for (int i : {0, 2, 1, 0, 3, 2, 4, 1, 5, 4, 0, 1, 5, 2, 6, 5, 1, 2, 6, 3, 7, 6, 2, 3, 7, 0, 4, 7, 3, 0, 7, 5, 6, 7, 4, 5})
        cover += "IDX " + std::to_string(i) + "\n";
    cover += "TRIS 0 36\n";
    EXPECT_EQ(readFile(res + "ftg_cover.obj"), cover);
}

// A decimal-comma locale in the process must not reach the OBJ text.
struct CommaDecimals : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(LightsTest, ObjectTextIgnoresTheProcessLocale)
{
    startEnabled();
    const std::string cover = ftgCoverText();
    // The global locale is swapped only between here and the restore below. Both cover texts and
    // the regeneration are produced while it is in force.
    std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    std::ostringstream probe;
    probe << 0.175;
    const std::string local = probe.str();
    const std::string again = ftgCoverText();
    g_dayPct = 5000;  // 100000 cd: no grouping either
    // The result is kept and asserted only after the old locale is back, so a failing assertion
    // cannot leave the comma locale global for later tests.
    const bool wrote = regenGlow();
    std::locale::global(old);
    // The probe shows that streams built after the swap do pick up the locale. That is what makes
    // the two equalities below meaningful.
    EXPECT_EQ(local, "0,175") << "the test's locale is in force";
    EXPECT_EQ(again, cover);
    ASSERT_TRUE(wrote);
    EXPECT_NE(readFile(res + "stopbar_light_g1_day.obj").find("  100000cd  "), std::string::npos);
}

TEST_F(LightsTest, BrightnessAndSpillShapeTheLightLines)
{
    startEnabled();
    // The expected candela values show 20 cd per percent: day 37 gives 740 cd and the green day 61
    // gives 1220 cd. Spill size 0 removes the airplane_generic_sp line entirely.
    g_dayPct = 37;
    g_ftgDayPct = 61;
    g_spillSize = 0;
    ASSERT_TRUE(regenGlow());
    std::string day = readFile(res + "stopbar_light_g1_day.obj");
    EXPECT_NE(day.find("  740cd  "), std::string::npos);
    EXPECT_EQ(day.find("airplane_generic_sp"), std::string::npos);
    const std::string rel = readFile(res + "rel_light_g1_day.obj");
    EXPECT_NE(rel.find("  740cd  "), std::string::npos) << "REL lights follow the bars";
    EXPECT_EQ(rel.find("airplane_generic_sp"), std::string::npos);
    for (const char* fam : {"ftg_green", "lead_amber"})
        EXPECT_NE(readFile(res + glowFile(fam, 1, 0)).find("  1220cd  "), std::string::npos) << fam;
    // the spill size alone makes a new generation
    g_spillSize = 7;
    ASSERT_TRUE(regenGlow());
    // Spill 7 replaces the default 15.0 in the spill line; the other two values stay as they were.
    EXPECT_NE(readFile(res + "rel_light_g2_day.obj").find("  1  7.0  0.866\n"), std::string::npos);
    // a hand-edited percent too large for 32-bit candela still writes its true value
    g_nightPct = 2000000000;
    ASSERT_TRUE(regenGlow());
    // 2000000000 percent times 20 is 40000000000 cd, which is beyond 32 bits. This is generation 3
    // because each of the two earlier input changes made a new generation.
    EXPECT_NE(readFile(res + "stopbar_light_g3_night.obj").find("  40000000000cd  "), std::string::npos);
}

TEST_F(LightsTest, TemplateLineDecidesPositionAndDirection)
{
    startEnabled();
    // A template light line, paired with the part of the generated day line it must yield.
    struct Case {
        const char* line;
        const char* expectPart;
    } cases[] = {
        {"LIGHT_PARAM spot_params_bb_day_pm 1 2 3 4 5 6 7 8 9 10 11", "spot_params_bb_day_pm 1 2 3  4.37 0.10 0.04  2000cd  8 9 10  11\n"},
        {"LIGHT_NAMED some_light 1 2 3 4", "spot_params_bb_day_pm 1 2 3  4.37 0.10 0.04  2000cd  0 0 -1  0.35\n"},
        {"LIGHT_PARAM spot_params_bb_day_pm 1 2", "spot_params_bb_day_pm 0 0.02 -0.06  4.37 0.10 0.04  2000cd  0 0 -1  0.35\n"},
    };
    // A full LIGHT_PARAM supplies position 1 2 3, direction 8 9 10 and final value 11. LIGHT_NAMED
    // supplies only the position, and the rest stays default. Too few numbers keep every default,
    // including position 0 0.02 -0.06.
    for (const Case& c : cases) {
        std::ofstream(res + "stopbar_light.obj") << "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n" << c.line << "\n";
        ASSERT_TRUE(regenGlow()) << c.line;
        EXPECT_NE(readFile(res + glowFile("stopbar_light", g_glowGen, 0)).find(c.expectPart), std::string::npos)
            << c.line;
        // Clearing the stored signature makes the next case regenerate even if its inputs hashed
        // the same.
        g_glowSig.clear();
    }
    // A template with no light line makes regeneration fail and leaves the generation counter
    // untouched. A missing template fails as well.
    std::ofstream(res + "stopbar_light.obj") << "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n";
    int before = g_glowGen;
    EXPECT_FALSE(regenGlow());
    EXPECT_EQ(g_glowGen, before);
    fs::remove(res + "stopbar_light.obj");
    EXPECT_FALSE(regenGlow());
}

// A generation is accepted only as family_gN_band.obj with a known band. family_band.obj is also
// accepted and reports -1. Rejected forms are "g" without digits, trailing letters after the
// number, an unknown band, an extra suffix, and a number too long for int.
TEST(GlowFileGen, NamesTable)
{
    struct Case {
        const char* name;
        bool glow;
        int gen;
    } cases[] = {
        {"stopbar_light_day.obj", true, -1},
        {"ftg_green_g12_night.obj", true, 12},
        {"lead_amber_g1_dusk.obj", true, 1},
        {"rel_light_g_day.obj", false, 0},
        {"stopbar_light_g1x_day.obj", false, 0},
        {"stopbar_light.obj", false, 0},
        {"stopbar_body_hidden.obj", false, 0},
        {"lead_amber_g3_noon.obj", false, 0},
        {"stopbar_light_g3_day.obj.bak", false, 0},
        {"stopbar_light_g123456789012345678901234567890_day.obj", false, 0},
    };
    for (const Case& c : cases) {
        int gen = 0;
        EXPECT_EQ(glowFileGen(c.name, gen), c.glow) << c.name;
        if (c.glow) {
            EXPECT_EQ(gen, c.gen) << c.name;
        }
    }
    // Generation 0 produces the name without a _g part; band index 2 is night.
    EXPECT_EQ(glowFile("stopbar_light", 0, 0), "stopbar_light_day.obj");
    EXPECT_EQ(glowFile("ftg_green", 12, 2), "ftg_green_g12_night.obj");
}

TEST_F(LightsTest, GenerationsContinueAfterTheHighestOnDiskAndSweepTheRest)
{
    // Seeds 12 generation-7 files, one per family and band, plus one generationless file. Loading
    // must continue at 8 and sweep all 13 of them, while leaving the template stopbar_light.obj
    // alone.
    for (int b = 0; b < 3; ++b)
        for (const char* fam : kGlowFam)
            std::ofstream(res + glowFile(fam, 7, b)) << "old\n";
    std::ofstream(res + "stopbar_light_day.obj") << "older\n";
    startEnabled();
    loadLightObject();
    EXPECT_EQ(g_glowGen, 8);
    EXPECT_TRUE(fs::exists(res + "lead_amber_g8_night.obj"));
    EXPECT_FALSE(fs::exists(res + "lead_amber_g7_night.obj"));
    EXPECT_FALSE(fs::exists(res + "stopbar_light_day.obj"));
    EXPECT_TRUE(fs::exists(res + "stopbar_light.obj")) << "the template is not a glow file";
    EXPECT_TRUE(logHas("swept 13 stale glow obj(s)"));

    // Violations from the load are cleared so the checks that follow see only this call. Unchanged
    // inputs keep g8 and write no g9.
    xpsim::clearViolations();
    EXPECT_FALSE(regenGlow());
    EXPECT_TRUE(logHas("glow inputs unchanged - keeping generation g8"));
    EXPECT_FALSE(fs::exists(res + "stopbar_light_g9_day.obj"));
    unloadLightObjects();
}

TEST_F(LightsTest, FirstStartWritesGenerationOneAndSweepsNothing)
{
    startEnabled();
    loadLightObject();
    EXPECT_EQ(g_glowGen, 1);
    // Every family must have a generation 1 file in every band.
    for (int b = 0; b < 3; ++b)
        for (const char* fam : kGlowFam)
            EXPECT_TRUE(fs::exists(res + glowFile(fam, 1, b)));
    EXPECT_FALSE(logHas("swept "));
    unloadLightObjects();
}

TEST_F(LightsTest, FailedGenerationIsRemovedAtOnceAndThePreviousStays)
{
    startEnabled();
    ASSERT_TRUE(regenGlow());
    // one of generation 2's files runs out of space while it is written: it is left truncated
    fs::create_symlink("/dev/full", res + "rel_light_g2_dusk.obj");
    // The day percent change forces generation 2, and writing it fails on the symlink.
    g_dayPct = 50;
    EXPECT_FALSE(regenGlow());
    EXPECT_EQ(g_glowGen, 1);
    EXPECT_TRUE(logHas("could not write the generation 2 glow objects - keeping generation 1 (is resources/ read-only?)"));
    int gen1 = 0;
    // Every glow file still on disk must be generation 1, and all 12 of them must be there.
    // Nothing of the failed generation, not even the symlinked name, may remain.
    for (const std::string& n : listDir(res)) {
        int gen = 0;
        if (glowFileGen(n, gen)) {
            EXPECT_EQ(gen, 1) << n << " of the failed generation is still there";
            gen1 += gen == 1 ? 1 : 0;
        }
    }
    EXPECT_EQ(gen1, 12);
    // the next start continues after generation 1, not after the half-written one
    g_glowGen = 0;
    g_glowSig.clear();
    ASSERT_TRUE(regenGlow());
    EXPECT_EQ(g_glowGen, 2);
    EXPECT_NE(readFile(res + "rel_light_g2_dusk.obj").find("LIGHT_PARAM spot_params_bb_day_pm"), std::string::npos);
}

TEST_F(LightsTest, SweepLeavesWhatItCannotDeleteAndSaysSo)
{
    startEnabled();
    ASSERT_TRUE(regenGlow());
    fs::create_directories(res + "rel_light_g7_dusk.obj/inside");  // a folder remove() cannot take
    // Keeping generation 1 makes the g7 name stale. The non-empty folder cannot be removed, so it
    // is counted as locked, and generation 1 survives the sweep.
    sweepGlowGens(res, 1);
    EXPECT_TRUE(logHas("swept 0 stale glow obj(s), 1 still locked (left for the next sweep)"));
    EXPECT_TRUE(fs::exists(res + "stopbar_light_g1_day.obj"));
    // With 0 as the generation to keep, the sweep refuses and logs why.
    sweepGlowGens(res, 0);
    EXPECT_TRUE(logHas("glow sweep refused: no current generation to keep"));
}

}  // namespace
