// The reader of slm_taken.json: a streaming pass over the text that keeps only the runs of the one
// airport asked for, so that a file listing many airports (or a hostile one) never builds a large
// document in memory, and a truncated file still yields the runs written before the cut.
#include "scenery/taken_file.h"

#include "core/geo.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

namespace ftg {
namespace {

using json = nlohmann::json;

// What an open container is, seen from the format.
enum class Ctx { Root, Airports, Runs, Run, P, Point, Other };
// The member of a run whose value comes next.
enum class RunKey { None, C, F, P };

struct TakenSax {
    const std::string& icao;
    TakenRead& out;
    std::vector<Ctx> ctx;
    std::string lastKey;        // the last key read in the innermost object
    bool airportsSeen = false;  // the first "airports" member is the one read
    bool runsDone = false;      // the airport's array ended: the rest of the file is not needed
    std::size_t runIndex = 0;   // elements of the airport's array met so far
    std::size_t totalPts = 0;
    // The run being read.
    RunKey runKey = RunKey::None;
    TakenRec run;
    bool runBadCode = false, runOverPts = false;
    // The point being read.
    int pointItem = 0;
    bool pointNumbers = true;
    double lat = 0, lon = 0;

    TakenSax(const std::string& i, TakenRead& o) : icao(i), out(o) {}

    Ctx top() const { return ctx.empty() ? Ctx::Other : ctx.back(); }

    bool stop(const std::string& why)
    {
        out.stopped = why;
        return false;
    }
    std::string runName() const { return "run " + std::to_string(runIndex); }

    // A scalar member of a run ("c" or "f"); false ends the reading.
    bool runScalar(bool isNumber, double v)
    {
        if (runKey != RunKey::C && runKey != RunKey::F)
            return true;
        const char* name = runKey == RunKey::C ? "\"c\"" : "\"f\"";
        if (!isNumber)
            return stop(runName() + ": " + name + " is neither a number nor a boolean");
        if (runKey == RunKey::F) {
            run.ftgTagged = v != 0.0;
        } else if (std::isfinite(v) && std::fabs(v) < 2147483647.0) {
            run.code = static_cast<int>(v);  // a fraction is dropped toward zero
            runBadCode = false;
        } else {
            runBadCode = true;
        }
        return true;
    }

    // A value that is not a container, in whatever place it stands. A boolean counts as a number
    // for "c" and "f" (isNumber), never as a coordinate (isBool).
    bool value(bool isNumber, double v, bool isBool = false)
    {
        if (ctx.empty())
            return stop("the top level is not an object");
        if (top() == Ctx::Root && lastKey == "airports" && !airportsSeen)
            return stop("\"airports\" is not an object");
        if (top() == Ctx::Airports && lastKey == icao && !out.found)
            return stop("the entry of " + icao + " is not an array");
        switch (top()) {
        case Ctx::Runs:
            ++runIndex;
            return stop(runName() + " is not an object");
        case Ctx::Run: {
            const bool ok = runScalar(isNumber, v);
            if (runKey == RunKey::P)
                run.pts.clear();  // a "p" that is no array gives the run no points
            runKey = RunKey::None;
            return ok;
        }
        case Ctx::Point:
            if (pointItem == 0)
                lat = v;
            else if (pointItem == 1)
                lon = v;
            if (pointItem < 2 && (!isNumber || isBool))
                pointNumbers = false;
            ++pointItem;
            return true;
        default:
            return true;  // an item of "p" that is no array, or a member nobody reads
        }
    }

    // A container opens: which one it is follows from where it stands.
    bool open(bool isObject)
    {
        const Ctx at = top();
        Ctx next = Ctx::Other;
        if (ctx.empty()) {
            if (!isObject)
                return stop("the top level is not an object");
            next = Ctx::Root;
        } else if (at == Ctx::Root) {
            if (lastKey == "airports" && !airportsSeen) {
                airportsSeen = true;
                if (!isObject)
                    return stop("\"airports\" is not an object");
                next = Ctx::Airports;
            }
        } else if (at == Ctx::Airports) {
            if (lastKey == icao && !out.found) {
                if (isObject)
                    return stop("the entry of " + icao + " is not an array");
                out.found = true;
                next = Ctx::Runs;
            }
        } else if (at == Ctx::Runs) {
            ++runIndex;
            if (!isObject)
                return stop(runName() + " is not an object");
            run = TakenRec();
            runKey = RunKey::None;
            runBadCode = runOverPts = false;
            next = Ctx::Run;
        } else if (at == Ctx::Run) {
            if (runKey == RunKey::C || runKey == RunKey::F)
                return runScalar(false, 0);
            if (runKey == RunKey::P) {
                run.pts.clear();
                next = isObject ? Ctx::Other : Ctx::P;
            }
            runKey = RunKey::None;
        } else if (at == Ctx::P) {
            if (!isObject) {
                pointItem = 0;
                pointNumbers = true;
                next = Ctx::Point;
            }
        } else if (at == Ctx::Point) {
            if (pointItem < 2)
                pointNumbers = false;
            ++pointItem;
        }
        if (ctx.size() >= static_cast<std::size_t>(kTakenMaxDepth))
            return stop("nested deeper than " + std::to_string(kTakenMaxDepth) + " levels");
        ctx.push_back(next);
        lastKey.clear();
        return true;
    }

    void endPoint()
    {
        if (pointItem < 2 || !pointNumbers)
            return;  // not a point: skipped
        if (!onEarth(lat, lon)) {
            ++out.offEarth;
            return;
        }
        if (run.pts.size() >= kTakenMaxRunPts)
            runOverPts = true;
        else
            run.pts.push_back(Pt{lat, lon});
    }

    void endRun()
    {
        if (runBadCode) {
            ++out.badCode;
        } else if (runOverPts) {
            ++out.overRunPts;
        } else if (run.code != 0 && run.pts.size() >= 2) {
            if (out.runs.size() >= kTakenMaxRuns || totalPts + run.pts.size() > kTakenMaxPts) {
                ++out.overCap;
            } else {
                totalPts += run.pts.size();
                out.runs.push_back(std::move(run));
            }
        }
        run = TakenRec();
    }

    bool close()
    {
        const Ctx was = top();
        if (!ctx.empty())
            ctx.pop_back();
        lastKey.clear();
        if (was == Ctx::Point)
            endPoint();
        else if (was == Ctx::Run)
            endRun();
        if (was == Ctx::Runs) {
            runsDone = true;
            return false;  // nothing after the airport's runs is read
        }
        return true;
    }

    // The SAX interface of the JSON library (called by its parser, never virtually).
    bool null() { return value(false, 0); }
    bool boolean(bool v) { return value(true, v ? 1.0 : 0.0, true); }
    bool number_integer(json::number_integer_t v) { return value(true, static_cast<double>(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return value(true, static_cast<double>(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return value(true, v); }
    bool string(json::string_t&) { return value(false, 0); }
    bool binary(json::binary_t&) { return value(false, 0); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& k)
    {
        lastKey = k;
        if (top() == Ctx::Run)
            runKey = k == "c" ? RunKey::C : k == "f" ? RunKey::F : k == "p" ? RunKey::P : RunKey::None;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&)
    {
        out.stopped = "not valid JSON at byte " + std::to_string(position) + (out.found ? " (cut short?)" : "");
        return false;
    }
};

}  // namespace

TakenRead readTakenRuns(const std::string& text, const std::string& icao)
{
    TakenRead out;
    try {
        TakenSax sax(icao, out);
        json::sax_parse(text, &sax);
        if (sax.runsDone)
            out.stopped.clear();
    } catch (const std::exception& e) {
        out.stopped = std::string("unreadable (") + e.what() + ")";
    }
    return out;
}

std::string takenRefusals(const TakenRead& r)
{
    std::string line;
    auto add = [&line](const std::string& part) { line += (line.empty() ? "" : "; ") + part; };
    if (!r.stopped.empty())
        add("reading ended: " + r.stopped + " - " + std::to_string(r.runs.size()) + " run(s) before it kept");
    if (r.offEarth > 0)
        add(std::to_string(r.offEarth) + " point(s) off the earth left out");
    if (r.badCode > 0)
        add(std::to_string(r.badCode) + " run(s) with a light code out of range left out");
    if (r.overRunPts > 0)
        add(std::to_string(r.overRunPts) + " run(s) of more than " + std::to_string(kTakenMaxRunPts) +
            " points left out");
    if (r.overCap > 0)
        add(std::to_string(r.overCap) + " run(s) past " + std::to_string(kTakenMaxRuns) + " runs or " +
            std::to_string(kTakenMaxPts) + " points left out");
    return line;
}

}  // namespace ftg
