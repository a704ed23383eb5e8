// Reading the service's documents into records and tables, with strict type rules, and
// publishing them into the result slots.
#include "net/records.h"

#include "core/json_shape.h"
#include "core/log.h"
#include "net/slots.h"
#include "net/worker.h"

#include <climits>
#include <cmath>
#include <stdexcept>

using nlohmann::json;

namespace {
// Builds the message every strict reader throws for a wrong type: key "lat" and what "a number"
// give `type error: "lat" must be a number`. The exception leaves the reader, and the caller then
// abandons the whole document.
[[noreturn]] void typeError(const char* key, const char* what)
{
    throw std::runtime_error(std::string("type error: \"") + key + "\" must be " + what);
}

// Returns null both for a value that is not an object and for an absent key. Lookups can then run
// on any element without throwing, and each caller decides whether absence is an error or a
// default.
const json* member(const json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Returns v unchanged, so a caller can check and use an element in one expression; a non-object
// throws with what as the name in the message.
const json& requireObject(const json& v, const char* what)
{
    if (!v.is_object())
        typeError(what, "an object");
    return v;
}

// "lat" and "lon" of a node: hard lookups, numbers.
NetPt nodeOf(const json& v)
{
    requireObject(v, "nodes element");
    const json* lat = member(v, "lat");
    const json* lon = member(v, "lon");
    // A missing "lat" or "lon" fails the same way as a wrong type, so a hold never gets a node
    // with a defaulted coordinate.
    if (!lat || !lat->is_number())
        typeError("lat", "a number");
    if (!lon || !lon->is_number())
        typeError("lon", "a number");
    return NetPt{lat->get<double>(), lon->get<double>()};
}

// A light point: [lat, lon, ...] without heading, or {"lat","lon","hdg"} with one; false for
// any other element (skipped).
bool lightOf(const json& v, NetRelL* out)
{
    if (v.is_array()) {
        // An array needs two leading numbers, and anything after them is ignored. A shorter or
        // non-numeric array is skipped rather than thrown on, and hasHdg stays false with a
        // heading of 0.
        if (v.size() < 2 || !v[0].is_number() || !v[1].is_number())
            return false;
        *out = NetRelL{v[0].get<double>(), v[1].get<double>(), 0.0, false};
        return true;
    }
    // The object form is never skipped. Absent keys default to 0, and a wrong type throws through
    // jsonNumber, so one bad object abandons the document where a bad array would only be dropped.
    if (v.is_object()) {
        *out = NetRelL{jsonNumber(v, "lat"), jsonNumber(v, "lon"), jsonNumber(v, "hdg"), true};
        return true;
    }
    return false;
}

// An absent or non-array "lights" gives no lights. Elements rejected by lightOf are dropped
// silently, so the row can end up shorter than the document's list.
std::vector<NetRelL> lightsOf(const json& obj)
{
    std::vector<NetRelL> out;
    const json* lights = member(obj, "lights");
    if (!lights || !lights->is_array())
        return out;
    for (const json& l : *lights) {
        NetRelL p;
        if (lightOf(l, &p))
            out.push_back(p);
    }
    return out;
}

// Joins the strings in their order: ["09","27"] gives "09,27". An absent or non-array key gives
// "", while any non-string element throws.
std::string joinedRunways(const json& obj)
{
    const json* rw = member(obj, "runways");
    if (!rw || !rw->is_array())
        return std::string();
    std::string out;
    for (const json& r : *rw) {
        if (!r.is_string())
            typeError("runways element", "a string");
        if (!out.empty())
            out += ',';
        out += r.get<std::string>();
    }
    return out;
}

// Faces are one per segment, so n nodes need n-1 faces. With 3 nodes, 2 faces are kept and 3 are
// cleared. A non-number element empties the list instead of throwing. The nodeCount == 0 test
// comes first because nodeCount - 1 would wrap around for a size_t.
std::vector<double> facesOf(const json& obj, size_t nodeCount)
{
    std::vector<double> faces;
    const json* f = member(obj, "faces");
    if (!f || !f->is_array())
        return faces;
    for (const json& e : *f) {
        if (!e.is_number())
            return {};
        faces.push_back(e.get<double>());
    }
    if (nodeCount == 0 || faces.size() != nodeCount - 1)
        faces.clear();
    return faces;
}

// Any other type text, including an absent one, gives 0, the plain bar.
int ihpModeOf(const std::string& type)
{
    if (type == "bar+ihp")
        return 1;
    if (type == "ihp")
        return 2;
    return 0;
}

// Only "nodes" is required here; the other keys take their defaults when absent but throw on a
// wrong type.
NetHold holdOf(const json& v)
{
    requireObject(v, "holds element");
    NetHold h;
    h.id = jsonText(v, "id");
    h.name = jsonText(v, "name");
    h.runways = joinedRunways(v);
    h.face = jsonNumber(v, "face");
    const json* nodes = member(v, "nodes");
    if (!nodes)
        throw std::runtime_error("missing key: \"nodes\"");
    if (!nodes->is_array())
        typeError("nodes", "an array");
    for (const json& n : *nodes)
        h.nodes.push_back(nodeOf(n));
    h.faces = facesOf(v, h.nodes.size());
    h.lightCount = jsonWhole(v, "lightCount");
    h.ihpMode = ihpModeOf(jsonText(v, "type"));
    // The centre and the default state are read only for the two IHP modes, so a plain bar keeps
    // ihpCentre -1 and ihpDefaultOn false.
    if (h.ihpMode == 1 || h.ihpMode == 2) {
        const json* c = member(v, "ihpCentre");
        if (c && c->is_number()) {
            double d = c->get<double>();
            // Keeps values in [0, 1] rounded to four decimals: 0.12345 becomes 1234.5 + 0.5 =
            // 1235, which is 0.1235. A value out of range or not finite leaves the unset -1.
            if (std::isfinite(d) && d >= 0.0 && d <= 1.0)
                h.ihpCentre = static_cast<double>(static_cast<long long>(d * 10000.0 + 0.5)) / 10000.0;
        }
        const json* ihp = member(v, "ihp");
        // A float or a non-number "ihp" is ignored; only the integer 3 turns the default on.
        if (ihp && ihp->is_number_integer())
            h.ihpDefaultOn = whole64Of(*ihp) == 3;
    }
    return h;
}

// A "thr" that is absent or not an object leaves the threshold at 0,0, which parseGeometry's keep
// rule for THL rows then drops.
NetThl thlOf(const json& v)
{
    requireObject(v, "thl element");
    NetThl t;
    t.id = jsonText(v, "id");
    t.runway = jsonText(v, "runway");
    const json* thr = member(v, "thr");
    if (thr && thr->is_object()) {
        t.thrLat = jsonNumber(*thr, "lat");
        t.thrLon = jsonNumber(*thr, "lon");
    }
    t.hdg = jsonNumber(v, "hdg");
    return t;
}

NetRel relOf(const json& v)
{
    requireObject(v, "rel element");
    NetRel r;
    r.id = jsonText(v, "id");
    r.rwy = jsonText(v, "rwy");
    r.face = jsonNumber(v, "face");
    // Any side other than exactly "right", including an absent one, counts as left.
    r.right = jsonText(v, "side") == "right";
    r.lights = lightsOf(v);
    return r;
}

NetLead leadOf(const json& v, bool outbound)
{
    requireObject(v, "lead element");
    NetLead l;
    l.id = jsonText(v, "id");
    l.bar = jsonText(v, "bar");
    // "lt" defaults to "g", so only an explicit "ga" sets ga.
    l.ga = jsonText(v, "lt", "g") == "ga";
    l.uni = jsonBool(v, "uni");
    l.outbound = outbound;
    const json* face = member(v, "face");
    // Unlike the REL reader, a face of the wrong type here is read as 0 rather than thrown on.
    l.face = (face && face->is_number()) ? face->get<double>() : 0.0;
    l.lights = lightsOf(v);
    return l;
}
}  // namespace

std::string compactDump(const json& v)
{
    // Gives compact output (indent -1) with non-ASCII text kept as it is. Invalid UTF-8 is
    // replaced instead of making the dump throw.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {
// Why the text's shape is refused before it is parsed, "stopped" when the network thread's stop
// flag rose meanwhile, or "" when it is not: a bracket (outside strings) opening deeper than
// kMaxJsonDepth, since copying or dumping a parsed value recurses once per level and a deeper
// answer could exhaust the thread's stack; or more than kMaxJsonValues values, since the parsed
// form of a dense answer takes some 30 times its text.
std::string shapeRefusal(const std::string& text)
{
    return jsonShapeRefusal(text, kMaxJsonDepth, kMaxJsonValues, &g_netStop);
}

// The library's own DOM builder behind its SAX interface, which ends the parse at the next value
// once the network thread's stop flag is up: a large answer is otherwise one uninterrupted step.
struct StoppableDom {
    nlohmann::detail::json_sax_dom_parser<json> dom;
    bool stopped = false;

    // Passing false makes the DOM builder record parse errors (is_errored) instead of throwing
    // them, which keeps parseAnswer from throwing.
    explicit StoppableDom(json& out) : dom(out, false) {}

    // Saves the flag in stopped so that parseAnswer can tell a stop apart from malformed text once
    // sax_parse has failed.
    bool going()
    {
        stopped = g_netStop.load();
        return !stopped;
    }
    // The SAX interface of the JSON library (called by its parser, never virtually).
    bool null() { return going() && dom.null(); }
    bool boolean(bool v) { return going() && dom.boolean(v); }
    bool number_integer(json::number_integer_t v) { return going() && dom.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return going() && dom.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return going() && dom.number_float(v, s); }
    bool string(json::string_t& v) { return going() && dom.string(v); }
    bool binary(json::binary_t& v) { return going() && dom.binary(v); }
    bool start_object(std::size_t n) { return going() && dom.start_object(n); }
    bool key(json::string_t& k) { return going() && dom.key(k); }
    // Closing an object or array skips the flag check, so a stop takes effect at the next value or
    // key.
    bool end_object() { return dom.end_object(); }
    bool start_array(std::size_t n) { return going() && dom.start_array(n); }
    bool end_array() { return dom.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& e)
    {
        return dom.parse_error(at, token, e);
    }
};

// The compact text of v appended to out through one serializer, the stop flag looked at before
// every element of every array and object; false when it rose. The output is v's compact dump.
struct StoppableDump {
    std::string* out;
    nlohmann::detail::serializer<json> ser;
    // One string value is reused for every object key, so keys go through the serializer's own
    // escaping without building a new json each time.
    json key = json::string_t();

    explicit StoppableDump(std::string* o)
        : out(o), ser(nlohmann::detail::output_adapter<char>(*o), ' ', json::error_handler_t::replace)
    {
    }

    bool value(const json& v)
    {
        if (!v.is_array() && !v.is_object()) {
            // Scalars use the serializer with ensure_ascii false, no pretty printing and indent 0,
            // the same settings as compactDump.
            ser.dump(v, false, false, 0);
            return true;
        }
        const bool isObject = v.is_object();
        *out += isObject ? '{' : '[';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            // On a stop, *out keeps whatever was already written, and the false return travels up
            // through every level of the recursion.
            if (g_netStop.load())
                return false;
            if (!first)
                *out += ',';
            first = false;
            if (isObject) {
                key.get_ref<json::string_t&>() = it.key();
                ser.dump(key, false, false, 0);
                *out += ':';
            }
            if (!value(*it))
                return false;
        }
        *out += isObject ? '}' : ']';
        return true;
    }
};
}  // namespace

json parseAnswer(const std::string& body, std::string* why)
{
    // The shape check runs before parsing, so a text that is too deep or too dense never reaches
    // the recursive parser.
    if (const std::string text = shapeRefusal(body); !text.empty()) {
        const bool stopped = text == "stopped";
        // A stop is the expected result of shutting down, so it is not logged as a refused answer.
        if (!stopped)
            SLM_LOG(LOG_DEBUG, "web service answer refused: " + text);
        if (why)
            *why = stopped ? text : "malformed answer (" + text + ")";
        return json(json::value_t::discarded);
    }
    json doc;
    StoppableDom sax(doc);
    // sax_parse returns false both on a syntax error and when a callback returned false after a
    // stop; is_errored catches an error the builder recorded. Either way the caller gets a
    // discarded value.
    if (!json::sax_parse(body, &sax) || sax.dom.is_errored()) {
        doc = json(json::value_t::discarded);
        if (why)
            *why = sax.stopped ? "stopped" : "malformed answer (not JSON)";
    }
    return doc;
}

// clear() keeps the string's capacity for the next call. Each key gets a 0x1F separator before it
// except the first, and an absent member adds nothing. So keys {"a","b"} with only "b" present
// give "\x1f" followed by b's dump.
bool compactDumpsOf(const json& doc, std::initializer_list<const char*> keys, std::string* out)
{
    out->clear();
    StoppableDump d(out);
    bool first = true;
    for (const char* k : keys) {
        if (!first)
            *out += '\x1f';
        first = false;
        if (const json* v = member(doc, k); v && !d.value(*v))
            return false;
    }
    return true;
}

std::string jsonText(const json& obj, const char* key, const std::string& def)
{
    const json* v = member(obj, key);
    if (!v)
        return def;
    if (!v->is_string())
        typeError(key, "a string");
    return v->get<std::string>();
}

double jsonNumber(const json& obj, const char* key, double def)
{
    const json* v = member(obj, key);
    if (!v)
        return def;
    if (!v->is_number())
        typeError(key, "a number");
    return v->get<double>();
}

// Any number is accepted and goes through wholeOf, so 2.9 reads as 2 and a huge value clamps to
// INT_MAX.
int jsonWhole(const json& obj, const char* key, int def)
{
    const json* v = member(obj, key);
    if (!v)
        return def;
    if (!v->is_number())
        typeError(key, "a number");
    return wholeOf(*v);
}

bool jsonBool(const json& obj, const char* key, bool def)
{
    const json* v = member(obj, key);
    if (!v)
        return def;
    if (!v->is_boolean())
        typeError(key, "a bool");
    return v->get<bool>();
}

// Unsigned values above LLONG_MAX clamp to it, and NaN gives 0. Floats are truncated toward zero,
// so -3.7 gives -3. Any non-number throws.
long long whole64Of(const json& v)
{
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
    }
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isnan(d))
            return 0;
        // 9223372036854775807.0 rounds to 2^63 as a double, so this test catches every float the
        // cast could not represent, including +infinity. -2^63 is exact and equals LLONG_MIN, so
        // the lower test catches -infinity.
        if (d >= 9223372036854775807.0)
            return LLONG_MAX;
        if (d <= -9223372036854775808.0)
            return LLONG_MIN;
        return static_cast<long long>(d);  // toward zero
    }
    throw std::runtime_error("type error: a whole number was expected");
}

int wholeOf(const json& v)
{
    // Narrows the 64-bit result by clamping: 3e9 gives INT_MAX.
    long long w = whole64Of(v);
    if (w > INT_MAX)
        return INT_MAX;
    if (w < INT_MIN)
        return INT_MIN;
    return static_cast<int>(w);
}

namespace {
// Counts what the bounds leave out of one document and names what the value checks refuse.
struct GeometryChecks {
    // The geometry being filled; refuse() and log() write into it, so it must be set before list()
    // runs.
    NetGeometry* g = nullptr;
    std::vector<std::string> parts;  // "8000 holds over 2000", ...
    std::size_t cut = 0;             // rows cut to kMaxRowLights lights

    // Takes up to kMaxRowsPerList valid records of the array at key; the rest are left out.
    // what names one record in the refused list, rows the left-out ones ("holds", "THL rows").
    template <class Rec, class Read, class Keep>
    void list(const json& doc, const char* key, const char* what, const char* rows, std::vector<Rec>* out, Read read,
              Keep keep)
    {
        const json* arr = member(doc, key);
        if (!arr || !arr->is_array())
            return;
        // A row past the cap is only counted and never read, so its types go unchecked and it
        // cannot throw. Rows dropped by keep or refused do not count as taken: with 2500 valid
        // holds, 2000 are taken and "500 holds over 2000" is recorded.
        std::size_t taken = 0, over = 0;
        for (const json& e : *arr) {
            if (taken == kMaxRowsPerList) {
                ++over;
                continue;
            }
            Rec r = read(e);
            if (!keep(r))
                continue;
            if (!valuesOk(r)) {
                refuse(what, r.id);
                continue;
            }
            out->push_back(std::move(r));
            ++taken;
        }
        if (over)
            parts.push_back(std::to_string(over) + " " + rows + " over " + std::to_string(kMaxRowsPerList));
    }
    // Produces entries such as hold "B1" for the refused list.
    void refuse(const char* what, const std::string& id) { g->refused.push_back(std::string(what) + " \"" + id + "\""); }
    // The row keeps its first kMaxRowLights lights.
    void cutLights(std::vector<NetRelL>& lights)
    {
        if (lights.size() <= kMaxRowLights)
            return;
        lights.resize(kMaxRowLights);
        ++cut;
    }

    static bool finite(double v) { return std::isfinite(v); }
    // Hold nodes must lie strictly below the poles, and every face, the single one and each
    // per-segment one, must be finite.
    static bool valuesOk(const NetHold& h)
    {
        if (!finite(h.face))
            return false;
        for (double f : h.faces)
            if (!finite(f))
                return false;
        for (const NetPt& p : h.nodes)
            if (!onEarth(p.lat, p.lon, false))
                return false;
        return true;
    }
    static bool valuesOk(const NetThl& t) { return finite(t.hdg) && onEarth(t.thrLat, t.thrLon, false); }
    static bool lightsOk(const std::vector<NetRelL>& lights, bool poleOk)
    {
        for (const NetRelL& l : lights)
            if (!finite(l.hdg) || !onEarth(l.lat, l.lon, poleOk))
                return false;
        return true;
    }
    static bool valuesOk(const NetRel& r) { return finite(r.face) && lightsOk(r.lights, false); }
    // Lead lights may sit on a pole, while REL lights may not.
    static bool valuesOk(const NetLead& l) { return finite(l.face) && lightsOk(l.lights, true); }

    void log() const
    {
        if (!g->leftOut.empty())
            logAt(LOG_INFO, "web service document: left out " + g->leftOut);
        if (g->refused.empty())
            return;
        std::string names;
        // Names only the first five refused records and marks any more with ", ...", so the line
        // stays short while the count stays exact.
        for (std::size_t i = 0; i < g->refused.size() && i < 5; ++i)
            names += (i ? ", " : "") + g->refused[i];
        if (g->refused.size() > 5)
            names += ", ...";
        logAt(LOG_INFO, "web service document: refused " + std::to_string(g->refused.size()) +
                            " records with a number that is not finite or a point off the earth: " + names);
    }
};

// A hold, or nothing when it has more nodes than a hold may have (its nodes are not read).
bool boundedHoldOf(const json& v, NetHold* out, std::size_t* tooLong)
{
    // Node arrays are counted before holdOf runs, so a hold with 65 nodes is tallied without
    // reading its nodes. A non-array "nodes" is left for holdOf, which throws on it.
    requireObject(v, "holds element");
    const json* nodes = member(v, "nodes");
    if (nodes && nodes->is_array() && nodes->size() > kMaxHoldNodes) {
        ++*tooLong;
        return false;
    }
    *out = holdOf(v);
    return true;
}
}  // namespace

bool onEarth(double lat, double lon, bool poleOk)
{
    // NaN and infinity fail here, and so does a longitude past ±180. A latitude of exactly ±90
    // passes only when poleOk is true.
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lon) > 180.0)
        return false;
    return poleOk ? std::fabs(lat) <= 90.0 : std::fabs(lat) < 90.0;
}

NetGeometry parseGeometry(const json& doc)
{
    NetGeometry g;
    GeometryChecks c;
    c.g = &g;
    const json* holds = member(doc, "holds");
    // "holds" is checked here because list() returns quietly for an absent or non-array key,
    // whereas this list is required.
    if (!holds)
        throw std::runtime_error("missing key: \"holds\"");
    if (!holds->is_array())
        typeError("holds", "an array");
    std::size_t tooLong = 0;
    c.list(doc, "holds", "hold", "holds", &g.holds,
           [&](const json& e) {
               NetHold h;
               if (!boundedHoldOf(e, &h, &tooLong))
                   h.id.clear();  // skipped below
               return h;
           },
           [](const NetHold& h) { return !h.id.empty() && h.nodes.size() >= 2; });
    if (tooLong)
        c.parts.push_back(std::to_string(tooLong) + (tooLong == 1 ? " hold" : " holds") + " with more than " +
                          std::to_string(kMaxHoldNodes) + " nodes");
    // A threshold at exactly 0,0 is taken as never set, and the row is dropped.
    c.list(doc, "thl", "THL", "THL rows", &g.thl, thlOf, [](const NetThl& t) { return !t.id.empty() && (t.thrLat != 0.0 || t.thrLon != 0.0); });
    c.list(doc, "rel", "REL", "REL rows", &g.rel, [&](const json& e) {
        NetRel r = relOf(e);
        c.cutLights(r.lights);
        return r;
    }, [](const NetRel& r) { return !r.id.empty() && r.lights.size() >= 2; });
    // "leadOn" rows go in before "leadOut" rows, into the same vector, and each key gets its own
    // kMaxRowsPerList cap.
    for (bool outbound : {false, true})
        c.list(doc, outbound ? "leadOut" : "leadOn", "lead", outbound ? "lead-off lines" : "lead-on lines", &g.lead, [&](const json& e) {
            NetLead l = leadOf(e, outbound);
            c.cutLights(l.lights);
            return l;
        }, [](const NetLead& l) { return !l.id.empty() && l.lights.size() >= 2; });
    if (c.cut)
        c.parts.push_back(std::to_string(c.cut) + (c.cut == 1 ? " row's lights" : " rows' lights") + " beyond the first " +
                          std::to_string(kMaxRowLights));
    // Joins the notes with ", ", for example "500 holds over 2000, 3 rows' lights beyond the first
    // 80".
    for (const std::string& p : c.parts)
        g.leftOut += (g.leftOut.empty() ? "" : ", ") + p;
    c.log();
    return g;
}

std::map<std::string, bool> parseStatus(const json& status)
{
    std::map<std::string, bool> out;
    // A non-object status gives an empty table, but any member that is not a bool throws.
    if (!status.is_object())
        return out;
    for (auto it = status.begin(); it != status.end(); ++it) {
        if (!it.value().is_boolean())
            typeError("status member", "a bool");
        out[it.key()] = it.value().get<bool>();
    }
    return out;
}

NetIhpTables parseIhp(const json& doc)
{
    NetIhpTables t;
    // Unlike parseStatus, this reader is lenient: non-bool members and non-string entries are
    // skipped instead of thrown on.
    if (const json* ihp = member(doc, "ihp"); ihp && ihp->is_object()) {
        for (auto it = ihp->begin(); it != ihp->end(); ++it)
            if (it.value().is_boolean())
                t.ihp[it.key()] = it.value().get<bool>();
    }
    if (const json* inop = member(doc, "inop"); inop && inop->is_array()) {
        for (const json& e : *inop)
            if (e.is_string())
                t.inop.insert(e.get<std::string>());
    }
    return t;
}

std::map<std::string, int> parseWholeTable(const json& doc, const char* key)
{
    std::map<std::string, int> out;
    const json* table = member(doc, key);
    if (!table || !table->is_object())
        return out;
    for (auto it = table->begin(); it != table->end(); ++it) {
        // A single non-number member abandons the whole table by throwing.
        if (!it.value().is_number())
            typeError(key, "an object of numbers");
        out[it.key()] = wholeOf(it.value());
    }
    return out;
}

std::map<std::string, int> parseThlLen(const json& doc)
{
    return parseWholeTable(doc, "thlLen");
}

NetLeadPlanTables parseLeadPlan(const json& doc, bool gateOn)
{
    NetLeadPlanTables t;
    const char* key = "leadPlan";
    // With the gate off, "leadPlanOff" is used only when it is an array; otherwise the reader
    // falls back to "leadPlan".
    if (!gateOn) {
        const json* off = member(doc, "leadPlanOff");
        if (off && off->is_array())
            key = "leadPlanOff";
    }
    const json* arr = member(doc, key);
    if (!arr || !arr->is_array())
        return t;
    for (const json& e : *arr) {
        requireObject(e, "lead plan element");
        std::string id = jsonText(e, "id");
        // Rows with an empty or absent id are skipped. For a repeated id, the later row overwrites
        // the earlier one in both maps.
        if (id.empty())
            continue;
        std::string mode = jsonText(e, "mode", "sw");
        // Mode "st" stores staticN, which is 0 when absent; any other mode, including the default
        // "sw", stores -1.
        t.plan[id] = mode == "st" ? jsonWhole(e, "staticN") : -1;
        const json* maxN = member(e, "maxN");
        if (maxN && maxN->is_number())
            t.max[id] = wholeOf(*maxN);
    }
    return t;
}

json filterIds(const json& value, const std::set<std::string>& ids)
{
    json out = json::array();
    if (!value.is_array())
        return out;
    for (const json& e : value) {
        requireObject(e, "element");
        // A non-object element throws. An element without an "id" counts as id "" and is kept
        // unless "" is in ids.
        if (!ids.count(jsonText(e, "id")))
            out.push_back(e);
    }
    return out;
}

void readGeometry(const json& doc)
{
    publishGeometry(parseGeometry(doc), nullptr);
}

namespace {
// The writer side of the hand-over: store under g_netMtx, then raise g_netSlotsSet and g_netDirty.
template <class Store>
void publishSlot(Store&& store)
{
    {
        // Only the moves run under the lock. The read* callers parse beforehand, so a document
        // that throws publishes nothing and leaves the slots as they were.
        std::lock_guard<std::mutex> lk(g_netMtx);
        store();
    }
    g_netSlotsSet.store(true);
    g_netDirty.exchange(true);
}
}  // namespace

void readStatus(const json& status)
{
    auto table = parseStatus(status);
    publishSlot([&] {
        g_netStatus = std::move(table);
        g_haveNetStatus = true;
    });
}

void readIhp(const json& doc)
{
    NetIhpTables t = parseIhp(doc);
    publishSlot([&] {
        g_netIhp = std::move(t.ihp);
        g_netInop = std::move(t.inop);
        g_haveNetIhp = true;
    });
}

void readThlLen(const json& doc)
{
    auto table = parseThlLen(doc);
    publishSlot([&] {
        g_netThlLen = std::move(table);
        g_haveNetThlLen = true;
    });
}

void readLeadPlan(const json& doc, bool gateOn)
{
    NetLeadPlanTables t = parseLeadPlan(doc, gateOn);
    publishSlot([&] {
        g_netLeadPlan = std::move(t.plan);
        g_netLeadMax = std::move(t.max);
        g_haveNetLeadPlan = true;
    });
}
