// A nearest-airport document applied in the started plug-in on xpsim: the worker's handling hands
// it over, the flight loop lays its holds out over frames, then the aircraft leaves the airport.
// Every hold is laid, no frame breaks a rule of the simulator, and leaving leaves no instance.
#include "core/sim_state.h"
#include "fuzz_support.h"
#include "lights/hold.h"
#include "net/publishers.h"
#include "net/records.h"
#include "net/slots.h"
#include "net/worker.h"
#include "scene/apply_net.h"

#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
fuzzsupport::TempDir g_dir;

// No request leaves the process: a publisher list or map the handling asks for fails.
bool noGet(const std::string&, int, const std::string&, std::string* out, const std::string&)
{
    out->clear();
    return false;
}
bool noSlow(const std::string&, int, const std::string&, std::string* out, int)
{
    out->clear();
    return false;
}
bool noCond(const std::string&, int, const std::string&, std::string* out, const std::string&, const std::string&,
            int* status, std::string* etag, std::string* rev, int* retry)
{
    out->clear();
    if (status)
        *status = 0;
    if (etag)
        etag->clear();
    if (rev)
        rev->clear();
    if (retry)
        *retry = 0;
    return false;
}
bool noPost(const std::string&, int, const std::string&, const std::string&, std::string* out, const std::string&,
            int* status)
{
    out->clear();
    if (status)
        *status = 0;
    return false;
}

std::string violationsText()
{
    std::string s;
    for (const std::string& v : xpsim::violations())
        s += v + "\n";
    return s;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const xpsim::Tree tree = fuzzsupport::startLinkedPlugin(g_dir.path);
    const std::string res = tree.pluginDir + "/resources/";
    for (const auto& e : fs::directory_iterator(std::string(STOPLUME_BINARY_DIR) + "/resources"))
        if (e.path().extension() == ".obj" || e.path().extension() == ".png")
            fs::copy_file(e.path(), res + e.path().filename().string(), fs::copy_options::overwrite_existing);
    xpsim::installAirportLights(tree);
    xpsim::setFlatTerrain(100.0);
    xpsim::setDouble("sim/flightmodel/position/latitude", 50.0333);
    xpsim::setDouble("sim/flightmodel/position/longitude", 8.5706);
    xpsim::setFloat("sim/flightmodel/position/y_agl", 5.0f);
    g_netTransport = NetTransport{noGet, noSlow, noCond, noPost, nullptr};
    xpsim::runFrames(60, 0.1f);  // the light objects load after 5 s
    xpsim::clearLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    json doc = parseAnswer(std::string(reinterpret_cast<const char*>(data), size));
    if (!doc.is_object())
        return 0;
    NetWorkerState st;
    try {
        processNearestDoc(st, doc);
    } catch (const std::exception&) {
        // a malformed member: what was handed over before it stays, as in the worker
    }
    for (int f = 0; f < 40 && (f < 2 || holdsWaiting() > 0); ++f)
        xpsim::runFrame(0.1f);
    // The scenery-pack scan a new airport starts ends with the input, so that each input is a
    // unit of its own (no thread of one runs into the next).
    joinSceneryScan();
    FUZZ_CHECK(holdsWaiting() == 0, "holds still wait for their layout after 40 frames");
    for (const Hold& h : g_holds)
        FUZZ_CHECK(h.placedOk, "[" + h.id + "] was not laid out on flat ground");
    FUZZ_CHECK(xpsim::violations().empty(), violationsText());

    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_netClear = true;
        g_netSlotsSet = true;
    }
    g_netDirty = true;
    xpsim::runFrames(2, 0.1f);
    FUZZ_CHECK(g_holds.empty(), "holds stayed after the airport was left");
    FUZZ_CHECK(xpsim::instances().empty(),
               std::to_string(xpsim::instances().size()) + " instances stayed after the airport was left");
    FUZZ_CHECK(xpsim::violations().empty(), violationsText());
    xpsim::clearLog();
    return 0;
}
