// Loading settings.json (defaults, limits, derivations, migration, stop at a type error) and
// saving it (fixed order and number format, replaced through a temporary file).
#include "core/file_ops.h"
#include "core/log.h"
#include "core/settings.h"
#include "sim_fixture.h"
#include "tree_snapshot.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <sstream>

using ::testing::HasSubstr;
using testsupport::SimTest;
namespace fs = std::filesystem;

namespace {
// Binary mode, so the bytes compare exactly, with no newline translation on any platform.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// The temporary stream truncates the file, writes in binary mode and closes at the end of the
// statement, before anything reads the file.
void writeAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Searches every log text, not only the lines with the Stoplume prefix.
bool anyLineHas(const std::string& part)
{
    for (const std::string& t : xpsim::logTexts())
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

// In the first test's cases this re-seed line comes only where neither dusk_pct nor ftg_dusk_pct
// is given, and then all six brightness values take 100/20/10.
const char* const kReseed = "settings.json predates the 2000cd brightness scale - re-seeded to 100/20/10% "
                            "(the old percentages were candela on a 50x bigger scale)";

// The defaults as a file, in the fixed order and format.
const char* const kDefaultsText =
    "{\n"
    "  \"day_pct\": 100,\n"
    "  \"dusk_pct\": 20,\n"
    "  \"night_pct\": 10,\n"
    "  \"ftg_day_pct\": 100,\n"
    "  \"ftg_dusk_pct\": 20,\n"
    "  \"ftg_night_pct\": 10,\n"
    "  \"spill_size\": 15,\n"
    "  \"hide_fixtures\": 0,\n"
    "  \"suppress_scenery\": false,\n"
    "  \"server_enabled\": true,\n"
    "  \"server_host\": \"localhost\",\n"
    "  \"server_port\": 443,\n"
    "  \"log_level\": 1,\n"
    "  \"bar_flush\": 1,\n"
    "  \"offset_up_m\": 0,\n"
    "  \"ftg_hide_card\": false,\n"
    "  \"ftg_hide_others\": false,\n"
    "  \"ftg_autoaccept\": 0,\n"
    "  \"ftg_auto_reconnect\": true,\n"
    "  \"ftg_suppress_tol_m\": 25,\n"
    "  \"taxi_putback_radius_m\": 0,\n"
    "  \"putback_day_hide\": true,\n"
    "  \"lead_suppress_tol_m\": 8,\n"
    "  \"bar_pad_along_m\": 5,\n"
    "  \"ed_cam_speed\": 8,\n"
    "  \"ed_cam_axes\": [{\"axis\": -1, \"centre\": 0.5, \"invert\": false}, {\"axis\": -1, \"centre\": 0.5, "
    "\"invert\": false}, {\"axis\": -1, \"centre\": 0.5, \"invert\": false}]\n"
    "}\n";

// A numpunct with a comma decimal point and dot-separated groups of three. Installed as the global
// locale, any stream that took it would write a comma for the decimal point and group digits by
// three.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
    char do_thousands_sep() const override { return '.'; }
};

class SettingsTest : public SimTest {
protected:
    std::string file, tmp;
    // Whatever the file holds, reading and saving settings touches settings.json and the log only.
    testsupport::TreeSnapshot snap;
    // Settings are reset before the start and again after it, since the start loads the fixture's
    // settings; the snapshot comes last, once the tree is in its started state.
    void SetUp() override
    {
        SimTest::SetUp();
        resetSettings();
        xpsim::start();  // with the fixture's link-off settings
        resetSettings();
        file = tree.pluginDir + "/resources/settings.json";
        tmp = file + ".stoplume-tmp";
        snap.take(tree.root);
        snap.mayChange("Resources/plugins/Stoplume/resources/settings.json").mayChange("Log.txt");
    }
    void TearDown() override
    {
        // The simulator is torn down first, then the globals are reset so the next test starts
        // from defaults, and last the tree is checked against the snapshot.
        SimTest::TearDown();
        resetSettings();
        snap.check();
    }
    // A fresh simulator (and so an empty log) with the plug-in started.
    void restart()
    {
        // The plug-in is stopped first when running, and the new simulator has an empty log, so
        // log checks see only the current case.
        if (xpsim::started())
            xpsim::stop();
        xpsim::reset();
        tree = xpsim::makeTree(dir.str());
        testsupport::writeLinkOffSettings(tree);  // not the previous case's file
        xpsim::setEntryPoints(testsupport::linkedPlugin());
        xpsim::start();
        // The file is removed after the start, so a case that writes nothing finds no file.
        fs::remove(file);
    }
    void loadText(const std::string& text)
    {
        // Reset first, so no value from an earlier load survives into one that leaves a key out.
        resetSettings();
        writeAll(file, text);
        loadSettings();
    }
};
}  // namespace

TEST_F(SettingsTest, LoadAppliesDefaultsLimitsDerivationsAndStopsAtTheFirstTypeError)
{
    // Each case is loaded into a fresh simulator, and reseeded says whether the re-seed line must
    // appear. Fractional percents truncate toward zero: 79.9 to 79 and -0.9 to 0, so ftg_dusk_pct
    // is (79 + 0) / 2 = 39.5, truncated to 39. log_level keeps 0, while 5, 2 and -1 give 1.
    struct Case {
        const char* json;
        std::function<void()> check;
        bool reseeded;
    } cases[] = {
        {R"({"day_pct": 80, "night_pct": 20, "dusk_pct": 40})",
         [] {
             // With day 80 and night 20, the FTG day and night copy them, and the absent
             // ftg_dusk_pct becomes their mean, (80 + 20) / 2 = 50, not the bar's 40.
             EXPECT_EQ(g_dayPct, 80); EXPECT_EQ(g_duskPct, 40); EXPECT_EQ(g_nightPct, 20);
             EXPECT_EQ(g_ftgDayPct, 80); EXPECT_EQ(g_ftgDuskPct, 50); EXPECT_EQ(g_ftgNightPct, 20);
         },
         false},
        {R"({"day_pct": 80, "night_pct": 20, "spill_size": 0})",
         [] {
             // No dusk key is given, so all six brightness values are re-seeded, while spill_size
             // keeps its 0.
             EXPECT_EQ(g_dayPct, 100); EXPECT_EQ(g_duskPct, 20); EXPECT_EQ(g_nightPct, 10);
             EXPECT_EQ(g_ftgDayPct, 100); EXPECT_EQ(g_ftgDuskPct, 20); EXPECT_EQ(g_ftgNightPct, 10);
             EXPECT_EQ(g_spillSize, 0);
         },
         true},
        {"{}", [] { EXPECT_EQ(g_dayPct, 100); }, true},
        {R"({"day_pct": 81, "night_pct": 20, "ftg_dusk_pct": 33, "ftg_night_pct": 4})",
         [] {
             // dusk_pct is absent but ftg_dusk_pct is given, so there is no re-seed. The bars'
             // dusk is the truncated mean, (81 + 20) / 2 = 50.5, giving 50.
             EXPECT_EQ(g_duskPct, 50); EXPECT_EQ(g_ftgDayPct, 81); EXPECT_EQ(g_ftgDuskPct, 33);
             EXPECT_EQ(g_ftgNightPct, 4);
         },
         false},
        {R"({"dusk_pct": 30, "day_pct": 79.9, "night_pct": -0.9})",
         [] { EXPECT_EQ(g_dayPct, 79); EXPECT_EQ(g_nightPct, 0); EXPECT_EQ(g_ftgDuskPct, 39); }, false},
        {R"({"dusk_pct": 1, "log_level": 5})", [] { EXPECT_EQ(g_logLevel.load(), 1); }, false},
        {R"({"dusk_pct": 1, "log_level": 2})", [] { EXPECT_EQ(g_logLevel.load(), 1); }, false},
        {R"({"dusk_pct": 1, "log_level": -1})", [] { EXPECT_EQ(g_logLevel.load(), 1); }, false},
        {R"({"dusk_pct": 1, "log_level": 0})", [] { EXPECT_EQ(g_logLevel.load(), 0); }, false},
        {R"({"dusk_pct": 1, "offset_up_m": 7.5, "ftg_suppress_tol_m": 1, "ed_cam_speed": 100,
             "lead_suppress_tol_m": 31, "bar_pad_along_m": -2})",
         [] {
             // Out-of-range floats are clamped: offset_up_m 7.5 to 5, ftg_suppress_tol_m 1 up to
             // 5, ed_cam_speed 100 to 40, lead_suppress_tol_m 31 to 30, bar_pad_along_m -2 to 0.
             // In the next case a boolean true counts as 1 for offset_up_m, and ed_cam_speed 0.5
             // rises to 1.
             EXPECT_EQ(g_offY, 5.0f); EXPECT_EQ(g_ftgSuppressTolM, 5.0); EXPECT_EQ(g_edCamSpeed, 40.0f);
             // Further down, taxi_putback_radius_m 100 rises to 150 and 2999 stays, while 3000 or
             // -1 gives 0. ftg_autoaccept 7 gives 2 and -3 gives 0. hide_fixtures true gives 7 and
             // 13 gives 5. bar_flush false gives 0, while 5 and -1 give 1.
             EXPECT_EQ(g_leadSuppressTolM, 30.0); EXPECT_EQ(g_barPadAlongM, 0.0);
         },
         false},
        {R"({"dusk_pct": 1, "offset_up_m": true, "ed_cam_speed": 0.5})",
         [] { EXPECT_EQ(g_offY, 1.0f); EXPECT_EQ(g_edCamSpeed, 1.0f); }, false},
        {R"({"dusk_pct": 1, "taxi_putback_radius_m": 100})", [] { EXPECT_EQ(g_takenRadiusM, 150.0); }, false},
        {R"({"dusk_pct": 1, "taxi_putback_radius_m": 2999})", [] { EXPECT_EQ(g_takenRadiusM, 2999.0); }, false},
        {R"({"dusk_pct": 1, "taxi_putback_radius_m": 3000})", [] { EXPECT_EQ(g_takenRadiusM, 0.0); }, false},
        {R"({"dusk_pct": 1, "taxi_putback_radius_m": -1})", [] { EXPECT_EQ(g_takenRadiusM, 0.0); }, false},
        // ftg_autoaccept takes JSON integers only; other types are skipped and the reading goes on
        {R"({"dusk_pct": 1, "ftg_autoaccept": 1.0, "ftg_suppress_tol_m": 30})",
         [] { EXPECT_EQ(g_ftgAutoAccept, 0); EXPECT_EQ(g_ftgSuppressTolM, 30.0); }, false},
        {R"({"dusk_pct": 1, "ftg_autoaccept": true, "ftg_hide_card": true})",
         [] { EXPECT_EQ(g_ftgAutoAccept, 0); EXPECT_TRUE(g_ftgHideCard); }, false},
        {R"({"dusk_pct": 1, "ftg_autoaccept": 7})", [] { EXPECT_EQ(g_ftgAutoAccept, 2); }, false},
        {R"({"dusk_pct": 1, "ftg_autoaccept": 1})", [] { EXPECT_EQ(g_ftgAutoAccept, 1); }, false},
        {R"({"dusk_pct": 1, "ftg_autoaccept": -3})", [] { EXPECT_EQ(g_ftgAutoAccept, 0); }, false},
        {R"({"dusk_pct": 1, "hide_fixtures": true, "bar_flush": false})",
         [] { EXPECT_EQ(g_hideFixtures.load(), 7); EXPECT_EQ(g_barFlush, 0); }, false},
        {R"({"dusk_pct": 1, "hide_fixtures": 13, "bar_flush": 5})",
         [] { EXPECT_EQ(g_hideFixtures.load(), 5); EXPECT_EQ(g_barFlush, 1); }, false},
        {R"({"dusk_pct": 1, "bar_flush": -1})", [] { EXPECT_EQ(g_barFlush, 1); }, false},
        // a wrong type stops the reading: earlier keys keep the file's values, later ones the defaults
        {R"({"day_pct": 80, "dusk_pct": 40, "night_pct": 20, "server_enabled": false, "server_host": "127.0.0.1",
             "server_port": "8080", "log_level": 0, "ed_cam_speed": 20})",
         [] {
             // server_port given as a string is a type error. The keys before it keep the file's
             // values, and log_level and ed_cam_speed after it keep 1 and 8.
             EXPECT_EQ(g_dayPct, 80); EXPECT_FALSE(g_serverOn.load()); EXPECT_EQ(g_serverHost, "127.0.0.1");
             // The following cases stop the same way: on a null host, on a boolean for a double,
             // and on numbers the target type cannot hold. These are 1e20 for spill_size,
             // 4294967296 for server_port, and 1e300 for the float ed_cam_speed.
             EXPECT_EQ(g_serverPort, 443); EXPECT_EQ(g_logLevel.load(), 1); EXPECT_EQ(g_edCamSpeed, 8.0f);
         },
         false},
        {R"({"dusk_pct": 1, "server_host": null, "server_port": 80})",
         [] { EXPECT_EQ(g_serverHost, kDefaultServerHost); EXPECT_EQ(g_serverPort, 443); }, false},
        // the double settings take no boolean
        {R"({"dusk_pct": 1, "ftg_suppress_tol_m": true, "putback_day_hide": false})",
         [] { EXPECT_EQ(g_ftgSuppressTolM, 25.0); EXPECT_TRUE(g_takenDayHide); }, false},
        // a number the setting's type cannot hold is a type error too
        {R"({"dusk_pct": 1, "spill_size": 1e20, "suppress_scenery": true})",
         [] { EXPECT_EQ(g_spillSize, 15); EXPECT_FALSE(g_suppressScenery); }, false},
        {R"({"dusk_pct": 1, "server_port": 4294967296, "log_level": 0})",
         [] { EXPECT_EQ(g_serverPort, 443); EXPECT_EQ(g_logLevel.load(), 1); }, false},
        {R"({"dusk_pct": 1, "ed_cam_speed": 1e300})", [] { EXPECT_EQ(g_edCamSpeed, 8.0f); }, false},
        // camera axes: three elements at most, a missing member takes its default
        {R"({"dusk_pct": 1, "ed_cam_axes": [{"axis": 2}, {"axis": 3, "centre": 0.25, "invert": true},
             {"invert": true}, {"axis": 5}, {"axis": 6}]})",
         [] {
             // The fourth and fifth elements are ignored, and a member missing from an element
             // takes axis -1, centre 0.5 or invert false. Later, a non-object element stops the
             // axes there, so the third one after it stays -1. A centre of the wrong type falls
             // back alone, and an object instead of an array leaves every axis at -1.
             EXPECT_EQ(g_edAx[0], 2); EXPECT_EQ(g_edAxCtr[0], 0.5f); EXPECT_FALSE(g_edAxInv[0]);
             EXPECT_EQ(g_edAx[1], 3); EXPECT_EQ(g_edAxCtr[1], 0.25f); EXPECT_TRUE(g_edAxInv[1]);
             EXPECT_EQ(g_edAx[2], -1); EXPECT_TRUE(g_edAxInv[2]);
         },
         false},
        {R"({"dusk_pct": 1, "ed_cam_axes": [{"axis": 1}, 7, {"axis": 4}]})",
         [] { EXPECT_EQ(g_edAx[0], 1); EXPECT_EQ(g_edAx[1], -1); EXPECT_EQ(g_edAx[2], -1); }, false},
        {R"({"dusk_pct": 1, "ed_cam_axes": [{"axis": 1, "centre": "x"}]})",
         [] { EXPECT_EQ(g_edAx[0], 1); EXPECT_EQ(g_edAxCtr[0], 0.5f); }, false},
        {R"({"dusk_pct": 1, "ed_cam_axes": {"axis": 1}})", [] { EXPECT_EQ(g_edAx[0], -1); }, false},
    };
    // restart gives each case an empty log, so the re-seed check sees only this case's lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        restart();
        loadText(c.json);
        c.check();
        EXPECT_EQ(anyLineHas(kReseed), c.reseeded);
    }
}

// The values that reach the generated light objects are held to the panel's slider bounds: one past
// either end takes the default with a line naming the key, the ends themselves stay.
TEST_F(SettingsTest, BrightnessAndSpillOutsideTheSlidersBoundsTakeTheDefaultWithALine)
{
    struct Key {
        const char* name;
        int* value;
        int hi, def;
    };
    // hi is the slider's top and def the default: hi is 100 for the six brightness values and 50
    // for spill_size.
    const Key keys[] = {{"day_pct", &g_dayPct, 100, 100},        {"dusk_pct", &g_duskPct, 100, 20},
                        {"night_pct", &g_nightPct, 100, 10},     {"ftg_day_pct", &g_ftgDayPct, 100, 100},
                        {"ftg_dusk_pct", &g_ftgDuskPct, 100, 20}, {"ftg_night_pct", &g_ftgNightPct, 100, 10},
                        {"spill_size", &g_spillSize, 50, 15}};
    for (const Key& k : keys)
        for (int v : {-1, 0, k.hi, k.hi + 1}) {
            const std::string key = k.name;
            // Every document carries a dusk_pct, 30 unless dusk_pct is the key under test, as in
            // the first test's cases that are not re-seeded. For day_pct 101 the expected line
            // reads: settings.json: day_pct 101 is outside 0..100 - the default 100 is used.
            const std::string doc = "{" + std::string(key == "dusk_pct" ? "" : "\"dusk_pct\": 30, ") + "\"" + key +
                                    "\": " + std::to_string(v) + "}";
            SCOPED_TRACE(doc);
            restart();
            loadText(doc);
            const bool out = v < 0 || v > k.hi;
            EXPECT_EQ(*k.value, out ? k.def : v);
            const std::string line = "settings.json: " + key + " " + std::to_string(v) + " is outside 0.." +
                                     std::to_string(k.hi) + " - the default " + std::to_string(k.def) + " is used";
            EXPECT_EQ(anyLineHas(line), out);
            EXPECT_EQ(anyLineHas("is outside"), out) << "no line for a value within the bounds";
        }
    // the FTG values taken from the bars' keys take the bounded value, and the key is named once
    restart();
    // day -1000 and night 101 both fall back, to 100 and 10. The FTG day and night copy those
    // bounded values, and ftg_dusk_pct is (100 + 10) / 2 = 55. Only the two bar keys get a line,
    // none for the FTG values taken from them.
    loadText(R"({"day_pct": -1000, "dusk_pct": 40, "night_pct": 101})");
    EXPECT_EQ(std::vector<int>({g_dayPct, g_nightPct, g_ftgDayPct, g_ftgNightPct, g_ftgDuskPct}),
              std::vector<int>({100, 10, 100, 10, 55}));
    int lines = 0;
    for (const std::string& t : xpsim::logTexts())
        lines += t.find("is outside") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 2);
}

TEST_F(SettingsTest, BrokenOrMissingFileKeepsEveryDefaultSilently)
{
    // Empty text, a cut-off object, an array, a bare string, and trailing text after the object
    // each fail to parse and leave the defaults.
    for (const char* text : {"", "{ \"day_pct\": 80", "[1, 2]", "\"text\"", "{\"day_pct\": 80} trailing"}) {
        SCOPED_TRACE(text);
        // LOG_DEBUG is undone by loadText's reset, and a failed parse sets nothing, so the level
        // reads INFO again.
        g_logLevel = LOG_DEBUG;
        loadText(text);
        EXPECT_EQ(g_dayPct, 100);
        EXPECT_EQ(g_logLevel.load(), LOG_INFO);
    }
    // With no file, loadSettings changes nothing at all, not even a value set by hand. The empty
    // log at the end also covers the failed parses above, since nothing cleared it.
    fs::remove(file);
    g_dayPct = 55;
    loadSettings();
    EXPECT_EQ(g_dayPct, 55) << "no file: nothing changes";
    EXPECT_TRUE(xpsim::logTextsWith("Stoplume: ").empty());
}

TEST_F(SettingsTest, KeptBrightnessIsLoggedAtDebug)
{
    resetSettings();
    // The level is lowered after the reset, and the file names no log_level, so the DEBUG line is
    // written; 80/40/20 is day/dusk/night.
    g_logLevel = LOG_DEBUG;
    writeAll(file, R"({"day_pct": 80, "night_pct": 20, "dusk_pct": 40})");
    loadSettings();
    EXPECT_TRUE(anyLineHas("[DEBUG] settings.json brightness kept as written: 80/40/20%"));
}

TEST_F(SettingsTest, SaveWritesEveryKeyInOrderWithTheStreamNumberFormatInAnyLocale)
{
    // The values equal the defaults, so the save must reproduce kDefaultsText byte for byte.
    writeAll(file, R"({"day_pct": 100, "dusk_pct": 20, "ftg_dusk_pct": 20, "unknown_key": 1})");
    loadSettings();
    saveSettings();
    EXPECT_EQ(readAll(file), kDefaultsText) << "every key, the unknown one dropped";

    g_offY = 0.25f;
    // Worked formats: 1e-07 keeps its exponent, 12.3456789 rounds to six significant digits as
    // 12.3457, and 1234567 becomes 1.23457e+06.
    g_takenRadiusM = 1e-07;
    g_ftgSuppressTolM = 12.3456789;
    g_barPadAlongM = 1234567.0;
    g_serverHost = "a\"b\\c\x01";
    g_hideFixtures = 5;
    g_edAx[1] = 2, g_edAxCtr[1] = 0.125f, g_edAxInv[1] = true;
    g_logLevel = LOG_DEBUG;
    // std::locale::global returns the previous locale, which is put back after the save, and the
    // locale owns the new facet. The saved text must still use a dot and no digit grouping.
    const std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    saveSettings();
    std::locale::global(old);
    std::string expected = kDefaultsText;
    // Replaces the first match of from in the expected text. The axis pattern matches only the
    // middle element, the one with a }, { join on both sides.
    auto put = [&](const std::string& from, const std::string& to) {
        const std::size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    put("\"offset_up_m\": 0,", "\"offset_up_m\": 0.25,");
    put("\"taxi_putback_radius_m\": 0,", "\"taxi_putback_radius_m\": 1e-07,");
    put("\"ftg_suppress_tol_m\": 25,", "\"ftg_suppress_tol_m\": 12.3457,");
    put("\"bar_pad_along_m\": 5,", "\"bar_pad_along_m\": 1.23457e+06,");
    put("\"server_host\": \"localhost\",", "\"server_host\": \"a\\\"b\\\\c\\u0001\",");
    put("\"hide_fixtures\": 0,", "\"hide_fixtures\": 5,");
    put("\"log_level\": 1,", "\"log_level\": 0,");
    put("}, {\"axis\": -1, \"centre\": 0.5, \"invert\": false}, {", "}, {\"axis\": 2, \"centre\": 0.125, \"invert\": true}, {");
    EXPECT_EQ(readAll(file), expected);
    // A successful save leaves no temporary file behind and logs its DEBUG line.
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_TRUE(anyLineHas("[DEBUG] saved settings.json"));
}

// Every setting off its default and unlike its neighbours, so that a key written with another
// setting's value, or read into another setting, shows in the values loaded back.
TEST_F(SettingsTest, SavedFileLoadsBackToTheSameValues)
{
    // Every value fits its bounds and differs from its default, so each one read back proves its
    // key.
    g_dayPct = 90, g_duskPct = 45, g_nightPct = 5, g_ftgDayPct = 70, g_ftgDuskPct = 35, g_ftgNightPct = 3;
    g_spillSize = 12, g_hideFixtures = 6, g_suppressScenery = true, g_serverOn = false;
    g_serverHost = "127.0.0.1", g_serverPort = 8080, g_logLevel = LOG_DEBUG, g_barFlush = 0, g_offY = -1.5f;
    g_ftgHideCard = true, g_ftgHideOthers = true, g_ftgAutoAccept = 2, g_ftgAutoReconnect = false;
    g_ftgSuppressTolM = 40.5, g_takenRadiusM = 600, g_takenDayHide = false, g_leadSuppressTolM = 12;
    g_barPadAlongM = 7.25, g_edCamSpeed = 20;
    g_edAx[0] = 1, g_edAxCtr[0] = 0.25f, g_edAxInv[0] = true;
    g_edAx[1] = 3, g_edAxCtr[1] = 0.125f, g_edAxInv[1] = true;
    g_edAx[2] = 4, g_edAxCtr[2] = 0.75f, g_edAxInv[2] = true;
    saveSettings();
    // The first save is kept to check that a second save after the reload writes the same bytes.
    const std::string first = readAll(file);
    // Reset before loading, so each value below comes from the file and not from memory.
    resetSettings();
    loadSettings();
    EXPECT_EQ(g_dayPct, 90);
    EXPECT_EQ(g_duskPct, 45);
    EXPECT_EQ(g_nightPct, 5);
    EXPECT_EQ(g_ftgDayPct, 70);
    EXPECT_EQ(g_ftgDuskPct, 35);
    EXPECT_EQ(g_ftgNightPct, 3);
    EXPECT_EQ(g_spillSize, 12);
    EXPECT_EQ(g_hideFixtures.load(), 6);
    EXPECT_TRUE(g_suppressScenery);
    EXPECT_FALSE(g_serverOn.load());
    EXPECT_EQ(g_serverHost, "127.0.0.1");
    EXPECT_EQ(g_serverPort, 8080);
    EXPECT_EQ(g_logLevel.load(), LOG_DEBUG);
    EXPECT_EQ(g_barFlush, 0);
    EXPECT_EQ(g_offY, -1.5f);
    EXPECT_TRUE(g_ftgHideCard);
    EXPECT_TRUE(g_ftgHideOthers);
    EXPECT_EQ(g_ftgAutoAccept, 2);
    EXPECT_FALSE(g_ftgAutoReconnect);
    EXPECT_EQ(g_ftgSuppressTolM, 40.5);
    EXPECT_EQ(g_takenRadiusM, 600.0);
    EXPECT_FALSE(g_takenDayHide);
    EXPECT_EQ(g_leadSuppressTolM, 12.0);
    EXPECT_EQ(g_barPadAlongM, 7.25);
    EXPECT_EQ(g_edCamSpeed, 20.0f);
    const int axis[3] = {1, 3, 4};
    const float centre[3] = {0.25f, 0.125f, 0.75f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_edAx[i], axis[i]) << "slot " << i;
        EXPECT_EQ(g_edAxCtr[i], centre[i]) << "slot " << i;
        EXPECT_TRUE(g_edAxInv[i]) << "slot " << i;
    }
    saveSettings();
    EXPECT_EQ(readAll(file), first);
    EXPECT_FALSE(anyLineHas(kReseed));
}

TEST_F(SettingsTest, FailedSaveKeepsTheOldFileAndSaysSo)
{
    testsupport::keepsFile("/settings.json");  // the old file each case keeps is not JSON
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::function<void()> checkOld;
        std::function<std::string()> cause;  // the failed step, its file and the system's reason
    } cases[] = {
        {"the temporary file cannot be opened",
         [&] {
             writeAll(file, "old settings");
             // A directory where the temporary file goes makes its creation fail with EISDIR.
             fs::create_directory(tmp);
         },
         [&] { EXPECT_EQ(readAll(file), "old settings"); },
         [&] { return "cannot create " + tmp + ": " + std::strerror(EISDIR); }},
        {"the rename fails",
         [&] {
             // With settings.json as a non-empty directory, the temporary file is written, but
             // moving it over the directory fails with EISDIR.
             fs::create_directory(file);
             writeAll(file + "/keep", "x");
         },
         [&] {
             EXPECT_EQ(readAll(file + "/keep"), "x");
             EXPECT_FALSE(fs::exists(tmp)) << "the temporary file is removed";
         },
         [&] { return "cannot move " + tmp + " over " + file + ": " + std::strerror(EISDIR); }},
        {"the folder is a regular file",
         [&] {
             // A regular file stands where the resources folder goes, so creating the temporary
             // file inside it fails with ENOTDIR.
             fs::remove_all(tree.pluginDir + "/resources");
             writeAll(tree.pluginDir + "/resources", "not a folder");
         },
         [&] { EXPECT_EQ(readAll(tree.pluginDir + "/resources"), "not a folder"); },
         [&] { return "cannot create " + tmp + ": " + std::strerror(ENOTDIR); }},
        {"the flush fails (the file operations' seam)",
         [&] {
             writeAll(file, "old settings");
             // The sync seam reports failure with errno EIO, so the save fails after the write and
             // before the rename.
             ftg::g_fileOps.sync = [](const char*) {
                 errno = EIO;
                 return false;
             };
         },
         [&] {
             EXPECT_EQ(readAll(file), "old settings");
             EXPECT_FALSE(fs::exists(tmp)) << "the temporary file is removed";
         },
         [&] { return "cannot flush " + tmp + ": " + std::strerror(EIO); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with the resources folder removed and a fresh simulator. The debug
        // level makes a saved line show if one were written, and a day_pct of 77 confirms that the
        // failed save leaves memory alone.
        fs::remove_all(tree.pluginDir + "/resources");
        restart();
        resetSettings();
        g_logLevel = LOG_DEBUG;
        g_dayPct = 77;
        c.breakIt();
        saveSettings();
        // The real file operations go back before the checks, so a failing seam cannot reach later
        // cases.
        ftg::g_fileOps = ftg::systemFileOps();
        c.checkOld();
        EXPECT_TRUE(anyLineHas("[INFO] could not save settings.json (" + c.cause() + ")"));
        EXPECT_FALSE(anyLineHas("saved settings.json"));
        EXPECT_EQ(g_dayPct, 77);
    }
}

TEST_F(SettingsTest, StartUpReadsTheFileBeforeAnythingLogsAtItsLevel)
{
    xpsim::stop();
    writeAll(file,
             R"({"dusk_pct": 20, "ftg_dusk_pct": 20, "server_enabled": false, "log_level": 0, "server_port": 8080})");
    resetSettings();
    // Unlike restart, no link-off settings are written for this start, so it loads the file
    // written above.
    xpsim::reset();
    tree = xpsim::makeTree(dir.str());
    xpsim::setEntryPoints(testsupport::linkedPlugin());
    xpsim::start();
    // log_level 0 in the file is LOG_DEBUG.
    EXPECT_EQ(g_logLevel.load(), LOG_DEBUG);
    EXPECT_EQ(g_serverPort, 8080);
    EXPECT_FALSE(anyLineHas("Dear ImGui linked: ")) << "written before the settings are loaded";
    EXPECT_FALSE(anyLineHas("brightness kept as written")) << "it comes before log_level is read";
}

TEST_F(SettingsTest, TheFileIsReadWithinBoundsOfSizeAndNesting)
{
    const std::string head = R"({"day_pct": 80, "dusk_pct": 40, "night_pct": 20, "x": )";
    // padded(n) gives a document exactly n bytes long: the head, spaces, then 0}. nested(k) puts k
    // arrays inside the object, k + 1 levels in all.
    const auto padded = [&](std::size_t size) { return head + std::string(size - head.size() - 2, ' ') + "0}"; };
    const auto nested = [&](int levels) { return head + std::string(levels, '[') + std::string(levels, ']') + "}"; };
    const std::string tooLarge = "settings.json is larger than " + std::to_string(kSettingsMaxBytes) +
                                 " bytes - not read, every setting keeps its default";
    struct Case {
        const char* name;
        std::string text;
        bool read;
        bool line;
    } cases[] = {
        {"as large as the bound", padded(kSettingsMaxBytes), true, false},
        {"one byte larger", padded(kSettingsMaxBytes + 1), false, true},
        {"nested as deep as the bound (the object is one level)", nested(kSettingsMaxDepth - 1), true, false},
        {"one level deeper: a parse error, silent", nested(kSettingsMaxDepth), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // There is no restart here, so the log is cleared to keep each case's size line apart.
        xpsim::clearLog();
        loadText(c.text);
        EXPECT_EQ(g_dayPct, c.read ? 80 : 100);
        EXPECT_EQ(anyLineHas(tooLarge), c.line);
        // Loading never rewrites the file, whether it was read or refused.
        EXPECT_EQ(readAll(file), c.text) << "the file is left as it is";
    }
}

TEST_F(SettingsTest, AServerHostHoldingANulStopsTheReadingThereWithALine)
{
    loadText("{\"day_pct\": 80, \"dusk_pct\": 40, \"night_pct\": 20, \"server_host\": \"127.0.0.1\\u0000.example\", "
             "\"server_port\": 8080}");
    EXPECT_EQ(g_dayPct, 80);
    EXPECT_EQ(g_serverHost, kDefaultServerHost);
    EXPECT_EQ(g_serverPort, 443) << "the keys after it keep their defaults";
    // The refused host is logged with its NUL shown as \x00.
    EXPECT_TRUE(anyLineHas("settings.json: server_host holds a NUL byte - refused, the reading stops there: 127.0.0.1\\x00.example"));
    // Another control character is no NUL: the host is taken as written.
    loadText("{\"server_host\": \"local\\thost\", \"server_port\": 8080}");
    EXPECT_EQ(g_serverHost, "local\thost");
    EXPECT_EQ(g_serverPort, 8080);
}

TEST_F(SettingsTest, TheStartRemovesTheTemporaryFileOfASaveCutShort)
{
    writeAll(file, R"({"day_pct": 80, "dusk_pct": 40, "night_pct": 20})");
    // A temporary file left by an interrupted save, holding a cut-off document.
    writeAll(tmp, R"({"day_pct": 1)");
    resetSettings();
    // loadSettings removes it and reads settings.json itself, leaving that file as written.
    loadSettings();
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(g_dayPct, 80);
    EXPECT_EQ(readAll(file), R"({"day_pct": 80, "dusk_pct": 40, "night_pct": 20})");
}
