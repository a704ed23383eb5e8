// xpsim-run: loads a built Stoplume.xpl into a fake simulator tree, drives it through a scenario
// and writes Log.txt, report.json, instances.json and lights.png. Exits 1 when the plug-in broke a
// rule or left anything behind.
//
//   xpsim-run --xpl build/lin_x64/Stoplume.xpl --root DIR [--scenario FILE] [--frames N] [--dt S]
//             [--settings FILE] [--tree DIR] [--service URL] [--report DIR]
//             [--progress FILE] (the frames run so far, rewritten twice a second)
//
// Without a scenario it runs N frames. A scenario is {"dt": S, "realtime": bool, "steps": [...]}:
// the steps run in order, each an object whose members act in this order:
// "set": {"name", and "int"|"float"|"double"|"bytes"|"floats"|"ints"}, "remove": name,
// "terrain": {"flat": metres}, "origin": {"lat", "lon"} (the simulator's local origin), "message": id, "command": name, "menu": path,
// "key": {"vk", "char", "flags"}, "disable": true, "enable": true,
// "reloadScript": {"stall": S, "clientDown": S, "message": bool} (what the scenery reloads the
// plug-in runs from then on do: a stall, slept in realtime runs; the clients' link down for S),
// "bridge": {"canReconnect", "reconnectAfter": S, "callsign", "type"} (a stand-in xPilot bridge in
// $APPDATA/Stoplume; needs APPDATA set),
// "http": {"method", "path", "body"} (sent to the --service URL, e.g. the stand-in's control API),
// "frames": N, "seconds": S (frames for S seconds of the scenario clock),
// "untilLog": text with "timeout": S (frames until a new log line contains the text),
// "untilFile": path with "timeout": S (frames until the file exists, looked for every millisecond
// between frames, so that a test outside can end the scenario at a moment of its choosing),
// "resize": {"window", "width", "height"} (the user drags the window's edge, within its limits),
// "click": {"window", "x", "y"} (a press and release at a point from the window's top left) or
// {"window", "text", "bold", "px"} (at the middle of the text where the window's picture shows it,
// in Roboto of px boxels, 16 unless told; without headless OpenGL there is no picture and the click
// is left out with a note),
// "snapshot": name (lights-<name>.png, panel-<name>.png and card-<name>.png while the panel and the
// FTG card are shown, instances-<name>.json with where each instance stands, and the instance
// counts per object and the shown windows' sizes in the report), "screenshot": name (screen-<name>.png and the window crops).
// A scenario's "view" {"lat", "lon", "halfWidthM"} fixes the area the pictures show (they fit every
// light without it); "labels": ICAO labels each row of that airport (holds, THL, REL, lead lines)
// with its id, as the --service stand-in serves it at the time of the snapshot.
// With "realtime" each frame also waits dt of wall-clock time, so that the plug-in's network
// thread and the service see the scenario's pace. --tree copies a folder into the simulator tree.
// "throwIn": an SDK function name: its next call throws, as a failing simulator call would.
// Paths are UTF-8 inside, as the plug-in's are; on Windows the arguments are read and the files
// reached through the wide calls, so that a tree under folders named beyond ASCII works.
#include "xpsim.h"

#include <nlohmann/json.hpp>

#include <XPLMPlugin.h>
#if !defined(_WIN32)
#include <curl/curl.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <chrono>
#include <map>
#include <thread>
#include <tuple>
#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
#if defined(_WIN32)
std::string narrow(const wchar_t* w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 1 ? std::size_t(n - 1) : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    return out;
}
#endif

// A variable of the environment as UTF-8 ("" when unset).
std::string environment(const char* name)
{
#if defined(_WIN32)
    const wchar_t* v = _wgetenv(xpsim::u8(name).c_str());
    return v ? narrow(v) : std::string();
#else
    const char* v = std::getenv(name);
    return v ? v : "";
#endif
}

struct Options {
    std::string xpl, root, scenario, report, settings, treeTemplate, service, progress;
    int frames = 300;
    double dt = 1.0 / 60.0;
};

bool parseArgs(const std::vector<std::string>& args, Options& o)
{
    const std::size_t argc = args.size();
    for (std::size_t i = 1; i < argc; ++i) {
        const std::string& a = args[i];
        auto next = [&](std::string& v) {
            if (i + 1 >= argc)
                return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--xpl" && next(v))
            o.xpl = v;
        else if (a == "--root" && next(v))
            o.root = v;
        else if (a == "--scenario" && next(v))
            o.scenario = v;
        else if (a == "--settings" && next(v))
            o.settings = v;
        else if (a == "--tree" && next(v))
            o.treeTemplate = v;
        else if (a == "--service" && next(v))
            o.service = v;
        else if (a == "--report" && next(v))
            o.report = v;
        else if (a == "--progress" && next(v))
            o.progress = v;
        else if (a == "--frames" && next(v))
            o.frames = std::stoi(v);
        else if (a == "--dt" && next(v))
            o.dt = std::stod(v);
        else
            return false;
    }
    return !o.xpl.empty() && !o.root.empty();
}

struct Run {
    Options opt;
    bool realtime = false;
    std::string reportDir;
    json snapshots = json::array();
    std::string stepError;
    xpsim::LightsView view;  // the area the snapshots show (fit to every instance by default)
    std::string labelIcao;   // the airport whose rows the snapshots label
    bool aircraftLabel = false;  // the snapshots mark where the scenario put the aircraft
    double acLat = 0, acLon = 0;
};

void frame(Run& r)
{
    xpsim::runFrame(float(r.opt.dt));
    if (r.realtime)
        std::this_thread::sleep_for(std::chrono::duration<double>(r.opt.dt));
}

#if defined(_WIN32)
// The Windows runner drives no service itself: the harness that starts the stand-in talks to it.
bool httpCall(const std::string&, const json&, std::string* err, std::string* = nullptr)
{
    *err = "http steps need the Linux runner";
    return false;
}
#else
std::size_t curlAppend(char* p, std::size_t size, std::size_t n, void* out)
{
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

// One request to the service: the demo and tests drive the stand-in's control API this way.
bool httpCall(const std::string& base, const json& h, std::string* err, std::string* out = nullptr)
{
    CURL* c = curl_easy_init();
    if (!c)
        return false;
    const std::string url = base + h.value("path", std::string("/"));
    const std::string method = h.value("method", std::string(h.contains("body") ? "POST" : "GET"));
    const std::string body = h.contains("body") ? h["body"].dump() : std::string();
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, curlAppend);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    if (method == "POST") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    }
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK || status < 200 || status >= 300) {
        *err = method + " " + url + " failed (" + std::to_string(status) + "): " + answer;
        return false;
    }
    if (out)
        *out = answer;
    return true;
}
#endif

// The mean of a row's points ("nodes" or "lights": {"lat", "lon"} objects or [lat, lon] pairs).
bool meanOf(const json& pts, double* lat, double* lon)
{
    double sa = 0, so = 0;
    int n = 0;
    for (const json& p : pts) {
        if (p.is_object() && p.value("lat", json()).is_number() && p.value("lon", json()).is_number()) {
            sa += p["lat"].get<double>();
            so += p["lon"].get<double>();
        } else if (p.is_array() && p.size() >= 2 && p[0].is_number() && p[1].is_number()) {
            sa += p[0].get<double>();
            so += p[1].get<double>();
        } else {
            continue;
        }
        ++n;
    }
    if (n == 0)
        return false;
    *lat = sa / n;
    *lon = so / n;
    return true;
}

// The id of every row the stand-in serves for the labelled airport, beside the row (twins, which
// share their bar's place, are left out).
std::vector<xpsim::MapLabel> rowLabels(const Run& r)
{
    std::vector<xpsim::MapLabel> out;
    std::string body, err;
    if (r.labelIcao.empty() || r.opt.service.empty() ||
        !httpCall(r.opt.service, json{{"method", "GET"}, {"path", "/_stub/state?icao=" + r.labelIcao}}, &err, &body))
        return out;
    const json state = json::parse(body, nullptr, false);
    if (!state.is_object() || !state.contains("full") || !state["full"].is_object())
        return out;
    const json& doc = state["full"];
    for (const char* key : {"holds", "rel", "leadOn", "leadOut", "thl"}) {
        if (!doc.contains(key) || !doc[key].is_array())
            continue;
        for (const json& row : doc[key]) {
            if (!row.is_object() || !row.value("id", json()).is_string())
                continue;
            const std::string id = row["id"].get<std::string>();
            if (id.size() > 5 && id.compare(id.size() - 5, 5, "__rev") == 0)
                continue;
            xpsim::MapLabel l{id, 0, 0};
            bool placed = false;
            if (row.contains("thr"))
                placed = meanOf(json::array({row["thr"]}), &l.lat, &l.lon);
            for (const char* pts : {"nodes", "lights"})
                if (!placed && row.contains(pts) && row[pts].is_array())
                    placed = meanOf(row[pts], &l.lat, &l.lon);
            if (placed)
                out.push_back(l);
        }
    }
    return out;
}

std::size_t logCountOf(const std::string& text)
{
    std::size_t n = 0;
    for (const std::string& l : xpsim::logTexts())
        n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
}

void snapshot(Run& r, const std::string& name, const std::string& note)
{
    json counts = json::object();
    int parked = 0;
    for (const xpsim::InstanceInfo& i : xpsim::instances()) {
        const std::string f = xpsim::objectFileName(i.object);
        counts[f] = counts.value(f, 0) + 1;
        parked += i.parked ? 1 : 0;
    }
    const std::string png = "lights-" + name + ".png";
    xpsim::LightsView view = r.view;
    view.labels = rowLabels(r);
    if (r.aircraftLabel)
        view.labels.push_back(xpsim::MapLabel{"aircraft", r.acLat, r.acLon});
    xpsim::writeLightsPng(r.reportDir + "/" + png, 800, view);
    json shown = json::object();  // title: [width, height] of every shown window
    for (const xpsim::WindowInfo& w : xpsim::windows())
        if (w.visible)
            shown[w.title] = {w.right - w.left, w.top - w.bottom};
    json snap = {{"name", name}, {"note", note}, {"frame", xpsim::frame()}, {"picture", png}, {"counts", counts},
                 {"parked", parked}, {"logLines", xpsim::logTexts().size()}, {"windows", shown}};
    // what the pilot sees: the control panel and the Follow-the-Greens card, while shown
    for (const auto& [title, key, prefix] : {std::tuple<const char*, const char*, const char*>{"Stoplume", "panelPicture", "panel"},
                                             {"Follow the Greens", "cardPicture", "card"}}) {
        xpsim::WindowInfo win;
        xpsim::Image img;
        const std::string file = std::string(prefix) + "-" + name + ".png";
        if (xpsim::windowInfo(title, &win) && win.visible && xpsim::windowImage(title, &img, true) &&
            xpsim::writePng(img, r.reportDir + "/" + file))
            snap[key] = file;
    }
    json where = json::array();
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        where.push_back({{"object", xpsim::objectFileName(i.object)}, {"lat", i.latWhenSet}, {"lon", i.lonWhenSet}});
    const std::string placed = "instances-" + name + ".json";
    std::ofstream(xpsim::u8(r.reportDir + "/" + placed)) << where.dump() << "\n";
    snap["instances"] = placed;
    r.snapshots.push_back(snap);
}

// The screen and every shown window's crop, named for the step.
void screenshot(Run& r, const std::string& name)
{
    std::string why;
    if (!xpsim::glAvailable(&why)) {
        std::cerr << "xpsim-run: no screenshot " << name << ": " << why << "\n";
        return;
    }
    std::vector<std::pair<std::string, std::string>> names;
    for (const xpsim::WindowInfo& w : xpsim::windows())
        names.emplace_back(w.title, w.title == "Stoplume" ? "panel" : w.title == "Follow the Greens" ? "card" : w.title);
    xpsim::writeScreenshots(r.reportDir, names, "-" + name);
}

// A click at a point of a window, or on a text it shows.
void clickStep(Run& r, const json& c)
{
    const std::string window = c.value("window", std::string("Stoplume"));
    int dx = c.value("x", 0), dy = c.value("y", 0);
    if (c.contains("text")) {
        const std::string text = c["text"].get<std::string>();
        std::string why;
        if (!xpsim::glAvailable(&why)) {
            std::cerr << "xpsim-run: no click on \"" << text << "\": " << why << "\n";
            return;
        }
        frame(r);  // a picture of the window as it stands now, after the steps before
        xpsim::TextMatch m;
        if (!xpsim::findText(window, text, c.value("bold", false), c.value("px", 16.0f), &m, &why)) {
            r.stepError = "click: " + why;
            return;
        }
        dx = m.x + m.w / 2;
        dy = m.y + m.h / 2;
        std::fprintf(stderr, "xpsim-run: \"%s\" is at %d, %d of window \"%s\" (match %.2f)\n", text.c_str(), dx, dy,
                     window.c_str(), double(m.score));
    }
    int x = 0, y = 0;
    xpsim::windowPoint(window, dx, dy, &x, &y);
    xpsim::mouseMove(x, y);
    frame(r);
    xpsim::click(x, y);
}

void runStep(Run& r, const json& e)
{
    if (e.contains("set")) {
        const json& s = e["set"];
        const std::string name = s.at("name");
        if (s.contains("int"))
            xpsim::setInt(name, s["int"].get<int>());
        else if (s.contains("float"))
            xpsim::setFloat(name, s["float"].get<float>());
        else if (s.contains("double"))
            xpsim::setDouble(name, s["double"].get<double>());
        if (s.contains("double") && name == "sim/flightmodel/position/latitude")
            r.acLat = s["double"].get<double>();
        if (s.contains("double") && name == "sim/flightmodel/position/longitude")
            r.acLon = s["double"].get<double>();
        else if (s.contains("bytes"))
            xpsim::setBytes(name, s["bytes"].get<std::string>());
        else if (s.contains("floats"))
            xpsim::setFloatArray(name, s["floats"].get<std::vector<float>>());
        else if (s.contains("ints"))
            xpsim::setIntArray(name, s["ints"].get<std::vector<int>>());
    }
    if (e.contains("remove"))
        xpsim::removeDataRef(e["remove"].get<std::string>());
    if (e.contains("throwIn"))
        xpsim::throwInNextCall(e["throwIn"].get<std::string>());
    if (e.contains("bridge")) {
        const json& b = e["bridge"];
        const std::string appdata = environment("APPDATA");
        if (appdata.empty()) {
            r.stepError = "a bridge step needs APPDATA set";
            return;
        }
        xpsim::BridgeEmulation bridge;
        bridge.folder = appdata + "/Stoplume";
        bridge.canReconnect = b.value("canReconnect", true);
        bridge.reconnectAfterS = b.value("reconnectAfter", 5.0);
        bridge.callsign = b.value("callsign", bridge.callsign);
        bridge.type = b.value("type", bridge.type);
        xpsim::emulateBridge(bridge);
    }
    if (e.contains("reloadScript")) {
        const json& rs = e["reloadScript"];
        xpsim::ReloadScript script;
        script.stallS = rs.value("stall", 0.0);
        script.clientDownS = rs.value("clientDown", 0.0);
        script.message = rs.value("message", true);
        script.sleepStall = r.realtime;
        xpsim::setReloadScript(script);
    }
    if (e.contains("terrain") && e["terrain"].contains("flat"))
        xpsim::setFlatTerrain(e["terrain"]["flat"].get<double>());
    if (e.contains("origin"))
        xpsim::shiftOrigin(e["origin"].at("lat").get<double>(), e["origin"].at("lon").get<double>());
    if (e.contains("message"))
        xpsim::sendMessage(e["message"].get<int>());
    if (e.contains("command"))
        xpsim::pressCommand(e["command"].get<std::string>());
    if (e.contains("menu"))
        xpsim::clickMenu(e["menu"].get<std::string>());
    if (e.contains("key")) {
        const json& k = e["key"];
        xpsim::key(char(k.value("char", 0)), k.value("flags", 0), static_cast<unsigned char>(k.value("vk", 0)));
    }
    if (e.contains("resize")) {
        const json& z = e["resize"];
        const std::string window = z.value("window", std::string("Stoplume"));
        if (!xpsim::userResize(window, z.at("width").get<int>(), z.at("height").get<int>()))
            r.stepError = "resize: no window \"" + window + "\"";
    }
    if (e.contains("click"))
        clickStep(r, e["click"]);
    if (e.value("disable", false))
        xpsim::disable();
    if (e.value("enable", false))
        xpsim::enable();
    if (e.contains("http")) {
        std::string err;
        if (r.opt.service.empty() || !httpCall(r.opt.service, e["http"], &err))
            r.stepError = err.empty() ? "an http step needs --service" : err;
    }
    for (int i = 0; i < e.value("frames", 0); ++i)
        frame(r);
    if (e.contains("seconds")) {
        const int n = int(e["seconds"].get<double>() / r.opt.dt + 0.5);
        for (int i = 0; i < n; ++i)
            frame(r);
    }
    if (e.contains("untilLog")) {
        const std::string text = e["untilLog"].get<std::string>();
        const std::size_t seen = logCountOf(text);
        const int limit = int(e.value("timeout", 30.0) / r.opt.dt + 0.5);
        int i = 0;
        while (logCountOf(text) == seen && i++ < limit)
            frame(r);
        if (logCountOf(text) == seen)
            r.stepError = "no log line with \"" + text + "\" in time";
    }
    if (e.contains("untilFile")) {
        const fs::path file = xpsim::u8(e["untilFile"].get<std::string>());
        const auto dt = std::chrono::duration<double>(r.opt.dt);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(e.value("timeout", 30.0));
        auto next = std::chrono::steady_clock::now();
        std::error_code ec;
        while (!fs::exists(file, ec) && std::chrono::steady_clock::now() < until) {
            if (std::chrono::steady_clock::now() >= next) {
                xpsim::runFrame(float(r.opt.dt));
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(dt);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!fs::exists(file, ec))
            r.stepError = "no file " + e["untilFile"].get<std::string>() + " in time";
    }
    if (e.contains("snapshot"))
        snapshot(r, e["snapshot"].get<std::string>(), e.value("note", std::string()));
    if (e.contains("screenshot"))
        screenshot(r, e["screenshot"].get<std::string>());
}

json registrations()
{
    json r;
    r["flightLoops"] = xpsim::flightLoopCount();
    r["keySniffers"] = xpsim::keySnifferCount();
    r["probes"] = xpsim::probeCount();
    r["commands"] = json::array();
    for (const auto& c : xpsim::commands())
        r["commands"].push_back({{"name", c.name}, {"description", c.description}, {"handlers", c.handlers}});
    r["menu"] = xpsim::menuItems();
    return r;
}

// The live instances before stop: instances.json and the lights.png map.
void writeInstances(const std::string& dir)
{
    json list = json::array();
    for (const xpsim::InstanceInfo& i : xpsim::instances())
        list.push_back({{"object", i.object}, {"lat", i.latWhenSet}, {"lon", i.lonWhenSet}, {"alt", i.altWhenSet},
                        {"heading", i.heading}, {"parked", i.parked}, {"aboveTerrain", i.heightAboveTerrain}});
    std::ofstream(xpsim::u8(dir + "/instances.json")) << list.dump(1, ' ', false, json::error_handler_t::replace) << "\n";
    xpsim::writeLightsPng(dir + "/lights.png");
}

// Copies every file of a folder into another, over what is there (fs::copy of a folder onto an
// existing one fails in the Windows build's C++ library).
void copyTree(const fs::path& from, const fs::path& to)
{
    for (const auto& e : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(e.path(), from);
        if (e.is_directory())
            fs::create_directories(target);
        else if (e.is_regular_file())
            fs::copy_file(e.path(), target, fs::copy_options::overwrite_existing);
    }
}

// The shipped files beside the built plug-in (<build>/resources, which holds nothing else).
void copyResources(const Options& o, const xpsim::Tree& t)
{
    const fs::path res = xpsim::u8(o.xpl).parent_path().parent_path() / "resources";
    if (!fs::is_directory(res))
        return;
    for (const auto& f : fs::directory_iterator(res))
        if (f.is_regular_file())
            fs::copy_file(f.path(), xpsim::u8(t.pluginDir + "/resources") / f.path().filename(),
                          fs::copy_options::overwrite_existing);
}

// The arguments as UTF-8: on Windows from the wide command line, since argv holds them in the ANSI
// code page, which cannot spell most names.
std::vector<std::string> utf8Args(int argc, char** argv)
{
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    std::vector<std::string> out;
    int n = 0;
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 0; w && i < n; ++i)
        out.push_back(narrow(w[i]));
    if (w)
        LocalFree(w);
    return out;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}
}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parseArgs(utf8Args(argc, argv), o)) {
        std::cerr << "usage: xpsim-run --xpl FILE --root DIR [--scenario FILE] [--frames N] [--dt S] [--settings FILE] [--tree DIR] [--service URL] [--report DIR] [--progress FILE]\n";
        return 2;
    }
    json scenario = json::object();
    if (!o.scenario.empty()) {
        std::ifstream in(xpsim::u8(o.scenario));
        scenario = json::parse(in);
        o.frames = scenario.value("frames", o.frames);
        o.dt = scenario.value("dt", o.dt);
    }
    if (!o.report.empty())
        o.report = fs::absolute(xpsim::u8(o.report)).u8string();
    fs::create_directories(xpsim::u8(o.root));
    xpsim::Tree t = xpsim::makeTree(fs::absolute(xpsim::u8(o.root)).u8string());
    fs::copy_file(xpsim::u8(o.xpl), xpsim::u8(t.xplPath), fs::copy_options::overwrite_existing);
    copyResources(o, t);
    xpsim::installAirportLights(t);
    if (!o.treeTemplate.empty())
        copyTree(xpsim::u8(o.treeTemplate), xpsim::u8(t.root));
    if (!o.settings.empty())
        fs::copy_file(xpsim::u8(o.settings), xpsim::u8(t.pluginDir + "/resources/settings.json"),
                      fs::copy_options::overwrite_existing);
#if defined(_WIN32)
    if (_wchdir(xpsim::u8(t.root).c_str()) != 0)
#else
    if (chdir(t.root.c_str()) != 0)
#endif
        return 2;
    std::string err;
    if (!xpsim::loadPlugin(t.xplPath, &err)) {
        std::cerr << "xpsim-run: cannot load " << t.xplPath << ": " << err << "\n";
        return 2;
    }
    Run run;
    run.opt = o;
    run.realtime = scenario.value("realtime", false);
    if (scenario.contains("view")) {
        run.view.lat = scenario["view"].value("lat", 0.0);
        run.view.lon = scenario["view"].value("lon", 0.0);
        run.view.halfWidthM = scenario["view"].value("halfWidthM", 0.0);
    }
    run.labelIcao = scenario.value("labels", std::string());
    run.aircraftLabel = scenario.value("aircraftLabel", false);
    run.reportDir = o.report.empty() ? t.root : o.report;
    fs::create_directories(xpsim::u8(run.reportDir));
#if !defined(_WIN32)
    curl_global_init(CURL_GLOBAL_DEFAULT);
#endif

    // The frames run so far, in a file twice a second, for whoever waits on this run: a run whose
    // count still grows is not stuck, however busy the machine.
    std::atomic<bool> ran{false};
    std::thread progress;
    if (!o.progress.empty())
        progress = std::thread([&] {
            while (!ran.load()) {
                std::ofstream(xpsim::u8(o.progress), std::ios::trunc) << xpsim::frame() << "\n";
                for (int i = 0; i < 5 && !ran.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    xpsim::start();
    json registered = registrations();
    xpsim::enable();
    xpsim::sendMessage(XPLM_MSG_PLANE_LOADED);
    xpsim::sendMessage(XPLM_MSG_SCENERY_LOADED);
    if (scenario.contains("steps")) {
        for (const json& step : scenario["steps"]) {
            runStep(run, step);
            if (!run.stepError.empty()) {
                std::cerr << "xpsim-run: " << run.stepError << "\n";
                break;
            }
        }
    } else {
        for (int f = 0; f < o.frames; ++f)
            frame(run);
    }
    const std::string& reportDir = run.reportDir;
    writeInstances(reportDir);
    xpsim::stop();
    ran.store(true);
    if (progress.joinable())
        progress.join();
    json afterStop = registrations();

    const xpsim::Identity id = xpsim::identity();
    json report;
    report["identity"] = {{"name", id.name}, {"signature", id.signature}, {"description", id.description}};
    report["features"] = xpsim::featuresEnabled();
    report["registeredAtStart"] = registered;
    report["registeredAfterStop"] = afterStop;
    report["frames"] = xpsim::frame();
    report["sceneryReloads"] = {{"requested", xpsim::reloadRequests()}, {"performed", xpsim::reloadsPerformed()}};
    report["bridgeGoAheads"] = xpsim::bridgeGoAheadsTaken();
    report["snapshots"] = run.snapshots;
    std::string noGl;
    const bool gl = xpsim::glAvailable(&noGl);
    report["gl"] = {{"available", gl}, {"why", noGl}};
    report["stepError"] = run.stepError;
    report["log"] = xpsim::logTexts();
    report["violations"] = xpsim::violations();
    report["leaks"] = xpsim::leaks();
    // What the user would have felt: the plug-in's longest frame and its stop, from xpsim's own
    // record, and the process's peak memory.
    const xpsim::CallTimes times = xpsim::callTimes();
    report["timing"] = {{"worstFlightLoopMs", times.worstFlightLoopMs}, {"worstFrame", times.worstFrame},
                        {"flightLoopsOver50Ms", times.flightLoopsOver50Ms}, {"flightLoopCalls", times.flightLoopCalls},
                        {"stopMs", times.stopMs}, {"disableMs", times.disableMs},
                        {"stopAtS", times.stopAtS}};
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS mem{};
    mem.cb = sizeof mem;
    report["peakRssKiB"] = K32GetProcessMemoryInfo(GetCurrentProcess(), &mem, sizeof mem) ? mem.PeakWorkingSetSize / 1024 : 0;
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    report["peakRssKiB"] = usage.ru_maxrss;
#endif
    std::ofstream(xpsim::u8(reportDir + "/report.json")) << report.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    if (reportDir != t.root)
        fs::copy_file(xpsim::u8(t.root + "/Log.txt"), xpsim::u8(reportDir + "/Log.txt"), fs::copy_options::overwrite_existing);
    xpsim::unloadPlugin();
#if !defined(_WIN32)
    curl_global_cleanup();
#endif
    return xpsim::violations().empty() && run.stepError.empty() ? 0 : 1;
}
