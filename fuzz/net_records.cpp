// One answer of the web service through every reader of its documents, read directly: the bounded
// JSON parse, the geometry, state-table, FTG object and FTG network readers. What a reader keeps
// is bounded and on the earth.
#include "fuzz_support.h"
#include "net/published.h"
#include "net/records.h"
#include "net/worker.h"

#include <cmath>

using nlohmann::json;

namespace {
// Counts nesting levels of arrays and objects, the outermost included: a scalar is 0 and an empty
// array 1, while {"a":[1]} gives 0 for the 1, 1 for the array and 2 for the object.
int depthOf(const json& v)
{
    int d = 0;
    if (v.is_structured())
        for (const json& e : v)
            d = std::max(d, depthOf(e));
    return v.is_structured() ? d + 1 : 0;
}

// The invariants a geometry reader keeps: every list within kMaxRowsPerList, with leads allowed
// twice that.
void checkGeometry(const NetGeometry& g)
{
    FUZZ_CHECK(g.holds.size() <= kMaxRowsPerList && g.thl.size() <= kMaxRowsPerList &&
                   g.rel.size() <= kMaxRowsPerList && g.lead.size() <= 2 * kMaxRowsPerList,
               "a list over its bound");
    for (const NetHold& h : g.holds) {
        FUZZ_CHECK(!h.id.empty() && h.nodes.size() >= 2 && h.nodes.size() <= kMaxHoldNodes, h.id);
        // Faces are either absent or one per segment between nodes, so 3 nodes carry 2 faces.
        FUZZ_CHECK(h.faces.empty() || h.faces.size() + 1 == h.nodes.size(), h.id);
        for (const NetPt& p : h.nodes)
            FUZZ_CHECK(onEarth(p.lat, p.lon, false), h.id);
        for (double f : h.faces)
            FUZZ_CHECK(std::isfinite(f), h.id);
        FUZZ_CHECK(std::isfinite(h.face), h.id);
        // The centre is either exactly -1.0 or a fraction from 0 to 1.
        FUZZ_CHECK(h.ihpCentre == -1.0 || (h.ihpCentre >= 0.0 && h.ihpCentre <= 1.0), h.id);
    }
    for (const NetThl& t : g.thl)
        FUZZ_CHECK(!t.id.empty() && onEarth(t.thrLat, t.thrLon, false) && std::isfinite(t.hdg), t.id);
    for (const NetRel& r : g.rel) {
        FUZZ_CHECK(r.lights.size() >= 2 && r.lights.size() <= kMaxRowLights && std::isfinite(r.face), r.id);
        for (const NetRelL& l : r.lights)
            FUZZ_CHECK(onEarth(l.lat, l.lon, false) && std::isfinite(l.hdg), r.id);
    }
    for (const NetLead& l : g.lead) {
        FUZZ_CHECK(l.lights.size() >= 2 && l.lights.size() <= kMaxRowLights && std::isfinite(l.face), l.id);
        for (const NetLeadL& p : l.lights)
            FUZZ_CHECK(onEarth(p.lat, p.lon, false) && std::isfinite(p.hdg), l.id);
    }
}

// Runs one reader; a thrown error is the reader's refusal of the document, as the worker takes it.
template <typename F>
void guarded(F&& f)
{
    // Only std::exception is caught; anything else thrown still escapes and ends the run as a
    // finding.
    try {
        f();
    } catch (const std::exception&) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::string why;
    const json doc = parseAnswer(body, &why);
    // A refused answer comes back discarded, and the refusal must still fill why.
    if (doc.is_discarded()) {
        FUZZ_CHECK(!why.empty(), "an answer refused without a reason");
        return 0;
    }
    // depthOf counts the outermost container as a level, so the check leaves one level of slack
    // over kMaxJsonDepth.
    FUZZ_CHECK(depthOf(doc) <= kMaxJsonDepth + 1, "an answer nested deeper than the bound was taken");

    guarded([&] { checkGeometry(parseGeometry(doc)); });
    guarded([&] {
        // The contains and is_object tests come first because operator[] on a const json with a
        // missing key is undefined behaviour.
        if (doc.is_object() && doc.contains("status") && doc["status"].is_object())
            parseStatus(doc["status"]);
    });
    guarded([&] { parseIhp(doc); });
    guarded([&] { parseThlLen(doc); });
    // Both values of the flag are run, so each branch of parseLeadPlan sees the same document.
    guarded([&] { parseLeadPlan(doc, true); });
    guarded([&] { parseLeadPlan(doc, false); });
    guarded([&] {
        if (doc.is_object() && doc.contains("holds"))
            filterIds(doc["holds"], {"B1", "A"});
    });
    guarded([&] {
        // Read for the callsign "DLH1"; every window pair and every end it keeps must be finite.
        const NetFtgData f = readFtgObject(doc, "DLH1");
        for (const auto& w : f.windows)
            FUZZ_CHECK(std::isfinite(w.second.first) && std::isfinite(w.second.second), w.first);
        for (const auto& e : f.ends)
            FUZZ_CHECK(std::isfinite(e.second), e.first);
    });
    guarded([&] {
        std::size_t tooMany = 0;
        // The count of strings over the bound is taken but not checked; only the kept strings are.
        const std::vector<NetFtgStr> strs = parseFtgNetwork(doc, &tooMany);
        FUZZ_CHECK(strs.size() <= kFtgMaxStrings, "an FTG network over its bound");
        for (const NetFtgStr& s : strs) {
            FUZZ_CHECK(s.id >= 0 && s.pts.size() >= 2 && s.pts.size() <= kFtgMaxStrPts, s.name);
            for (const NetPt& p : s.pts)
                FUZZ_CHECK(onEarth(p.lat, p.lon, false), s.name);
        }
    });
    guarded([&] {
        std::string sig;
        // The signature is only required not to crash; its value is not checked.
        geometrySig(doc, &sig);
    });
    return 0;
}
