// The launcher's list of taken runs as another program writes it: what a sound file gives, and
// what broken and hostile files give (the sound part, and one line on what was refused).
#include "scenery/taken_file.h"

#include <gtest/gtest.h>

#include <string>

using ftg::readTakenRuns;

namespace {

// Wraps a run list in a full file under the given airport key. A decoy airport ZOTH with one sound
// run always comes first, so each test also checks that only the asked airport's runs are read.
std::string fileOf(const std::string& runs, const std::string& icao = "ZDMO")
{
    return "{\"airports\":{\"ZOTH\":[{\"c\":101,\"p\":[[1,1],[1,2]]}],\"" + icao + "\":" + runs + "}}";
}

// A sound run with code 101 and two points. Its "f" is the number 1, and the first test reads it
// back as tagged.
const char* kTwo = "{\"c\":101,\"f\":1,\"p\":[[47.1,11.1],[47.2,11.2]]}";

}  // namespace

TEST(TakenFile, ReadsTheAirportsRunsAndNothingElse)
{
    // The second run carries "f":false and three points. One run is tagged and one is not, so the
    // two tagged values cannot be swapped unnoticed.
    const std::string text = fileOf(std::string("[") + kTwo + ",{\"c\":103,\"f\":false,\"p\":[[47,11],[47,11.1],[47,11.2]]}]");
    const ftg::TakenRead r = readTakenRuns(text, "ZDMO");
    ASSERT_TRUE(r.found);
    ASSERT_EQ(r.runs.size(), 2u);
    EXPECT_EQ(r.runs[0].code, 101);
    EXPECT_TRUE(r.runs[0].ftgTagged);
    ASSERT_EQ(r.runs[0].pts.size(), 2u);
    EXPECT_DOUBLE_EQ(r.runs[0].pts[1].lat, 47.2);
    EXPECT_DOUBLE_EQ(r.runs[0].pts[1].lon, 11.2);
    EXPECT_EQ(r.runs[1].code, 103);
    EXPECT_FALSE(r.runs[1].ftgTagged);
    EXPECT_EQ(r.runs[1].pts.size(), 3u);
    EXPECT_EQ(ftg::takenRefusals(r), "");
    // Asking for the decoy gives its single run, so the airports' lists do not mix.
    EXPECT_EQ(readTakenRuns(text, "ZOTH").runs.size(), 1u);
    // An airport missing from the file is not an error: found is false, no runs are read, and the
    // refusal line stays empty.
    const ftg::TakenRead none = readTakenRuns(text, "EDDM");
    EXPECT_FALSE(none.found);
    EXPECT_TRUE(none.runs.empty());
    EXPECT_EQ(ftg::takenRefusals(none), "");
}

TEST(TakenFile, BrokenAndHostileFilesKeepTheSoundPartAndSayWhatWasRefused)
{
    struct Case {
        const char* what;
        std::string text;
        std::size_t runs;
        const char* refusal;  // a part of the refusal line; "" = none
    };
    const std::string two = kTwo;
    // Forty brackets open and then close. The file must report this as "nested deeper".
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    std::string many = "[";
    // Writes kTakenMaxRuns + 3 sound runs. The reader keeps exactly the bound, and the refusal
    // reports the 3 it left out.
    for (std::size_t i = 0; i < ftg::kTakenMaxRuns + 3; ++i)
        many += (i ? "," : "") + two;
    many += "]";
    std::string longRun = "[{\"c\":101,\"p\":[";
    // The loop uses <=, so the run gets kTakenMaxRunPts + 1 points, one past the bound. The sound
    // run after it must still be kept, which is why one run is expected.
    for (std::size_t i = 0; i <= ftg::kTakenMaxRunPts; ++i)
        longRun += (i ? "," : "") + std::string("[47,11]");
    longRun += "]}," + two + "]";
    // Each case gives a name, the text, the number of runs expected and a piece of the refusal
    // line. Bad JSON or a run of the wrong type stops the reading but keeps the runs before it.
    // Code 0, a missing "c", a single point and out-of-range points or codes drop only that item,
    // and the reading goes on.
    const std::vector<Case> cases = {
        {"cut short inside the third run", fileOf("[" + two + "," + two + ",{\"c\":101,\"p\":[[47,1"), 2,
         "not valid JSON at byte"},
        {"cut short before the airport", "{\"airports\":{\"ZD", 0, "not valid JSON"},
        {"an element that is no object ends the reading", fileOf("[" + two + ",7," + two + "]"), 1,
         "run 2 is not an object"},
        {"a \"c\" of text ends the reading", fileOf("[" + two + ",{\"c\":\"101\",\"p\":[[1,1],[1,2]]}," + two + "]"), 1,
         "run 2: \"c\" is neither a number nor a boolean"},
        {"a null \"f\" ends the reading", fileOf("[" + two + ",{\"c\":101,\"f\":null}]"), 1, "\"f\" is neither"},
        {"a boolean \"c\" is the code 1", fileOf("[{\"c\":true,\"p\":[[1,1],[1,2]]}]"), 1, ""},
        {"code 0 and a single point are dropped quietly",
         fileOf("[{\"c\":0,\"p\":[[1,1],[1,2]]},{\"c\":101,\"p\":[[1,1]]},{\"f\":1,\"p\":[[1,1],[1,2]]}]"), 0, ""},
        {"items that are no points are skipped",
         fileOf("[{\"c\":101,\"p\":[[48.1],5,{\"a\":1},[\"x\",1],[1,1,[9]],[1,2]]}]"), 1, ""},
        {"points off the earth are refused", fileOf("[{\"c\":101,\"p\":[[1,1],[91,0],[1,-180.5],[1,2]]}]"), 1,
         "2 point(s) off the earth left out"},
        // JSON has no infinity: a number beyond a double is a parse error where it stands
        {"a number beyond a double ends the reading", fileOf("[" + two + ",{\"c\":101,\"p\":[[1e999,1],[1,2]]}]"), 1,
         "not valid JSON"},
        {"a code beyond the int range is refused", fileOf("[{\"c\":1e300,\"p\":[[1,1],[1,2]]}," + two + "]"), 1,
         "1 run(s) with a light code out of range"},
        {"more runs than the bound", fileOf(many), ftg::kTakenMaxRuns, "3 run(s) past"},
        {"a run of too many points", fileOf(longRun), 1, "1 run(s) of more than"},
        {"nesting deeper than the bound", fileOf("[" + two + ",{\"c\":101,\"x\":" + deep + "}]"), 1, "nested deeper"},
        {"the top level is an array", "[" + two + "]", 0, "the top level is not an object"},
        {"\"airports\" is an array", "{\"airports\":[1]}", 0, "\"airports\" is not an object"},
        {"the airport's entry is an object", "{\"airports\":{\"ZDMO\":{\"c\":101}}}", 0, "not an array"},
        {"empty text", "", 0, "not valid JSON"},
    };
    for (const Case& c : cases) {
        const ftg::TakenRead r = readTakenRuns(c.text, "ZDMO");
        EXPECT_EQ(r.runs.size(), c.runs) << c.what;
        const std::string line = ftg::takenRefusals(r);
        // An empty fragment means the refusal line must be exactly empty, not merely lack some
        // text.
        if (*c.refusal)
            EXPECT_NE(line.find(c.refusal), std::string::npos) << c.what << ": " << line;
        else
            EXPECT_EQ(line, "") << c.what;
    }
}

TEST(TakenFile, APointTakesNumbersOnlyWhileCodeAndTagTakeBooleans)
{
    struct Case {
        const char* what;
        const char* points;
        // The number of points the single run must still have after bad items are skipped.
        std::size_t kept;  // points of the run
    } cases[] = {
        {"numbers", "[[47.1,11.1],[47.2,11.2],[47.3,11.3]]", 3},
        {"two booleans are no point", "[[47.1,11.1],[true,false],[47.3,11.3]]", 2},
        {"a boolean longitude", "[[47.1,11.1],[47.2,true],[47.3,11.3]]", 2},
        {"a boolean latitude", "[[47.1,11.1],[false,11.2],[47.3,11.3]]", 2},
        {"a boolean third element is no coordinate", "[[47.1,11.1],[47.2,11.2,true],[47.3,11.3]]", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes the code and tag as true. The checks below expect them to read as code 1 and
        // tagged.
        const ftg::TakenRead r = readTakenRuns(fileOf(std::string("[{\"c\":true,\"f\":true,\"p\":") + c.points + "}]"), "ZDMO");
        ASSERT_EQ(r.runs.size(), 1u);
        EXPECT_EQ(r.runs[0].code, 1);
        EXPECT_TRUE(r.runs[0].ftgTagged);
        // A boolean in either coordinate spoils the whole point. An extra third element is
        // ignored, so [47.2,11.2,true] still counts.
        ASSERT_EQ(r.runs[0].pts.size(), c.kept);
        // Every kept latitude lies above 47. A boolean read as 0 or 1 would fail this check, so it
        // also proves no boolean slipped in as a coordinate.
        for (const ftg::Pt& p : r.runs[0].pts)
            EXPECT_GT(p.lat, 47.0);
    }
}
