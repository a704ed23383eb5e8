// xpsim-run: loads a built Stoplume.xpl into a fake simulator tree, drives it through a scenario
// and writes Log.txt, report.json, instances.json and lights.png. Exits 1 when the plug-in broke a
// rule or left anything behind.
//
//   xpsim-run --xpl build/lin_x64/Stoplume.xpl --root DIR [--scenario FILE] [--frames N] [--dt S]
//             [--settings FILE] [--report DIR]
//
// A scenario is {"frames": N, "dt": S, "events": [{"frame": F, ...}]} with one action per event:
// "set": {"name", and "int"|"float"|"double"|"bytes"|"floats"|"ints"}, "remove": name,
// "message": id, "command": name, "menu": path, "key": {"vk", "char", "flags"},
// "disable": true, "enable": true.
#include "xpsim.h"

#include <nlohmann/json.hpp>

#include <XPLMPlugin.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
struct Options {
    std::string xpl, root, scenario, report, settings;
    int frames = 300;
    double dt = 1.0 / 60.0;
};

bool parseArgs(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](std::string& v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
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
        else if (a == "--report" && next(v))
            o.report = v;
        else if (a == "--frames" && next(v))
            o.frames = std::stoi(v);
        else if (a == "--dt" && next(v))
            o.dt = std::stod(v);
        else
            return false;
    }
    return !o.xpl.empty() && !o.root.empty();
}

void applyEvent(const json& e)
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
        else if (s.contains("bytes"))
            xpsim::setBytes(name, s["bytes"].get<std::string>());
        else if (s.contains("floats"))
            xpsim::setFloatArray(name, s["floats"].get<std::vector<float>>());
        else if (s.contains("ints"))
            xpsim::setIntArray(name, s["ints"].get<std::vector<int>>());
    }
    if (e.contains("remove"))
        xpsim::removeDataRef(e["remove"].get<std::string>());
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
    if (e.value("disable", false))
        xpsim::disable();
    if (e.value("enable", false))
        xpsim::enable();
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
    std::ofstream(dir + "/instances.json") << list.dump(1, ' ', false, json::error_handler_t::replace) << "\n";
    xpsim::writeLightsPng(dir + "/lights.png");
}

void copyResources(const Options& o, const xpsim::Tree& t)
{
    fs::path res = fs::path(o.xpl).parent_path().parent_path() / "resources";
    if (!fs::is_directory(res))
        return;
    for (const auto& f : fs::directory_iterator(res))
        if (f.is_regular_file())
            fs::copy_file(f.path(), t.pluginDir + "/resources/" + f.path().filename().string(),
                          fs::copy_options::overwrite_existing);
}
}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::cerr << "usage: xpsim-run --xpl FILE --root DIR [--scenario FILE] [--frames N] [--dt S] [--settings FILE] [--report DIR]\n";
        return 2;
    }
    json scenario = json::object();
    if (!o.scenario.empty()) {
        std::ifstream in(o.scenario);
        scenario = json::parse(in);
        o.frames = scenario.value("frames", o.frames);
        o.dt = scenario.value("dt", o.dt);
    }
    if (!o.report.empty())
        o.report = fs::absolute(o.report).string();
    fs::create_directories(o.root);
    xpsim::Tree t = xpsim::makeTree(fs::absolute(o.root).string());
    fs::copy_file(o.xpl, t.xplPath, fs::copy_options::overwrite_existing);
    copyResources(o, t);
    xpsim::installAirportLights(t);
    if (!o.settings.empty())
        fs::copy_file(o.settings, t.pluginDir + "/resources/settings.json", fs::copy_options::overwrite_existing);
    if (chdir(t.root.c_str()) != 0)
        return 2;
    std::string err;
    if (!xpsim::loadPlugin(t.xplPath, &err)) {
        std::cerr << "xpsim-run: cannot load " << t.xplPath << ": " << err << "\n";
        return 2;
    }
    std::multimap<int, json> events;
    for (const json& e : scenario.value("events", json::array()))
        events.emplace(e.value("frame", 0), e);

    xpsim::start();
    json registered = registrations();
    xpsim::enable();
    xpsim::sendMessage(XPLM_MSG_PLANE_LOADED);
    xpsim::sendMessage(XPLM_MSG_SCENERY_LOADED);
    for (int f = 0; f < o.frames; ++f) {
        auto range = events.equal_range(f);
        for (auto it = range.first; it != range.second; ++it)
            applyEvent(it->second);
        xpsim::runFrame(float(o.dt));
    }
    const std::string reportDir = o.report.empty() ? t.root : o.report;
    fs::create_directories(reportDir);
    writeInstances(reportDir);
    xpsim::stop();
    json afterStop = registrations();

    const xpsim::Identity id = xpsim::identity();
    json report;
    report["identity"] = {{"name", id.name}, {"signature", id.signature}, {"description", id.description}};
    report["features"] = xpsim::featuresEnabled();
    report["registeredAtStart"] = registered;
    report["registeredAfterStop"] = afterStop;
    report["frames"] = o.frames;
    report["log"] = xpsim::logTexts();
    report["violations"] = xpsim::violations();
    report["leaks"] = xpsim::leaks();
    std::ofstream(reportDir + "/report.json") << report.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    if (reportDir != t.root)
        fs::copy_file(t.root + "/Log.txt", reportDir + "/Log.txt", fs::copy_options::overwrite_existing);
    xpsim::unloadPlugin();
    return xpsim::violations().empty() ? 0 : 1;
}
