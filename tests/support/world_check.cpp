// The main of every GoogleTest program: the tests run with a listener that, at the end of each,
// fails it for what it left behind (see world_check.h), naming each thing left.
#include "world_check.h"

#include "ftg/greens.h"
#include "ftg/strings.h"
#include "lights/aim_line.h"
#include "lights/hold.h"
#include "lights/light_objects.h"
#include "lights/light_steps.h"
#include "net/http.h"
#include "scene/taken_sync.h"
#include "xpsim.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace fs = std::filesystem;

namespace {
// What the current test declared.
struct Declared {
    std::vector<std::string> descriptors;
    std::vector<std::string> files;
    bool breaksInstanceRules = false;
    bool breaksDrawRules = false;
};
Declared g_declared;
// What the checks at each stop of the running plug-in found during the current test.
std::vector<std::string> g_stopFaults;

bool anyPart(const std::vector<std::string>& parts, const std::string& s)
{
    for (const std::string& p : parts)
        if (s.find(p) != std::string::npos)
            return true;
    return false;
}

// Descriptors the process opens once and keeps, whichever test first needs them: the GPU device
// and the helpers of the headless OpenGL stack.
bool processWide(const std::string& target)
{
    return target.rfind("/dev/dri/", 0) == 0 || target.rfind("anon_inode:", 0) == 0 ||
           target.rfind("/memfd:", 0) == 0;
}

std::string targetOf(const std::string& entry)
{
    const std::size_t arrow = entry.find(" -> ");
    return arrow == std::string::npos ? entry : entry.substr(arrow + 4);
}

std::vector<std::string> newItems(const std::vector<std::string>& before, const std::vector<std::string>& now)
{
    std::multiset<std::string> had(before.begin(), before.end());
    std::vector<std::string> out;
    for (const std::string& s : now) {
        auto it = had.find(s);
        if (it != had.end())
            had.erase(it);
        else
            out.push_back(s);
    }
    return out;
}

bool violationOfInstances(const std::string& v)
{
    return v.rfind("leak: instance", 0) == 0 || v.rfind("leak: object", 0) == 0 ||
           v.find("on a destroyed instance") != std::string::npos ||
           v.find("on an unknown instance") != std::string::npos ||
           v.find("XPLMUnloadObject") != std::string::npos;
}

// The rules of the simulator's drawing and of its lifecycle: what a window's draw hands back, what
// only a draw callback may do or read and what it may not, and no call after the stop.
bool violationOfDrawing(const std::string& v)
{
    return v.find("draw callback") != std::string::npos || v.find("draw returned with") != std::string::npos ||
           v.find("after XPluginStop returned") != std::string::npos || v.rfind("OpenGL ", 0) == 0 ||
           v.rfind("GL error", 0) == 0 || v.find("texture units") != std::string::npos;
}

bool wholeJson(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return nlohmann::json::accept(s.str());
}

// Every stop of the running linked plug-in: its instances against its records.
void beforeStop()
{
    for (const std::string& f : instanceFaults())
        g_stopFaults.push_back("at a stop: " + f);
}

void reportFolder(const fs::path& root)
{
    for (const std::string& f : folderFaults(root))
        ADD_FAILURE() << "left in the test's folder: " << f;
}

class WorldCheck : public ::testing::EmptyTestEventListener {
    std::vector<std::string> fds_, violations_, logFaults_;

    void OnTestStart(const ::testing::TestInfo&) override
    {
        g_declared = Declared();
        g_stopFaults.clear();
        xpsim::forgetStop();
        fds_ = openDescriptors();
        violations_ = xpsim::violations();
        logFaults_ = xpsim::logFaults();
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // The transfer layer keeps its connections and its wake-up pair from the first transfer until
        // the plug-in's stop shuts it down; a test that used it without a running plug-in has it
        // shut down here the same way, and what is open after that is the test's.
        if (!xpsim::started())
            net::httpShutdown();
        // A descriptor closed by a thread that is finishing its last step may take a moment.
        std::vector<std::string> leaked = leakedDescriptors(fds_, openDescriptors());
        for (int i = 0; i < 150 && !leaked.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            leaked = leakedDescriptors(fds_, openDescriptors());
        }
        for (const std::string& d : leaked)
            ADD_FAILURE() << "a descriptor the test opened is still open: " << d;
        if (!g_declared.breaksInstanceRules) {
            for (const std::string& f : g_stopFaults)
                ADD_FAILURE() << f;
            for (const std::string& v : newItems(violations_, xpsim::violations()))
                if (violationOfInstances(v))
                    ADD_FAILURE() << "xpsim: " << v;
        }
        if (!g_declared.breaksDrawRules)
            for (const std::string& v : newItems(violations_, xpsim::violations()))
                if (violationOfDrawing(v))
                    ADD_FAILURE() << "xpsim: " << v;
        for (const std::string& f : newItems(logFaults_, xpsim::logFaults()))
            ADD_FAILURE() << "the log: " << f;
        g_declared = Declared();
        g_stopFaults.clear();
    }
};
}  // namespace

void allowDescriptor(const std::string& targetPart) { g_declared.descriptors.push_back(targetPart); }
void keepsFile(const std::string& pathPart) { g_declared.files.push_back(pathPart); }
void breaksInstanceRules() { g_declared.breaksInstanceRules = true; }
void breaksDrawRules() { g_declared.breaksDrawRules = true; }

std::vector<std::string> openDescriptors()
{
    std::vector<std::pair<int, std::string>> fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const int fd = std::atoi(e->d_name);
            if (fd == own)
                continue;
            char buf[4096];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
            fds.emplace_back(fd, n > 0 ? std::string(buf, std::size_t(n)) : std::string("?"));
        }
        closedir(d);
    }
    std::sort(fds.begin(), fds.end());
    std::vector<std::string> out;
    for (const auto& [fd, target] : fds)
        out.push_back("fd " + std::to_string(fd) + " -> " + target);
    return out;
}

std::vector<std::string> leakedDescriptors(const std::vector<std::string>& before, const std::vector<std::string>& now)
{
    std::vector<std::string> out;
    for (const std::string& d : newItems(before, now)) {
        const std::string target = targetOf(d);
        if (!processWide(target) && !anyPart(g_declared.descriptors, target))
            out.push_back(d);
    }
    return out;
}

std::vector<std::string> folderFaults(const fs::path& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        const fs::path& p = it->path();
        const std::string path = p.string();
        if (anyPart(g_declared.files, path))
            continue;
        const std::string name = p.filename().string();
        if (name.find(".stoplume-tmp") != std::string::npos || name.find(".stoplume-part") != std::string::npos) {
            out.push_back(path + ": a temporary file of a write left behind");
        } else if (p.extension() == ".obj") {
            std::string why;
            if (!xpsim::checkObjFile(path, &why))
                out.push_back(path + ": the simulator would refuse this OBJ file (" + why + ")");
        } else if (name == "settings.json" || name == "ftg_manifest.json" || name == "ftg_inflight.json") {
            if (!wholeJson(p))
                out.push_back(path + ": not whole JSON");
        }
    }
    return out;
}

std::vector<std::string> instanceFaults()
{
    std::set<void*> kept;
    auto keep = [&](const std::vector<XPLMInstanceRef>& list) {
        for (XPLMInstanceRef i : list)
            if (i)
                kept.insert(i);
    };
    for (const Hold& h : g_holds) {
        keep(h.bodies);
        keep(h.glows);
        keep(h.markers);
    }
    for (const FtgLightStr& s : g_ftgStrs)
        keep(s.inst);
    for (const TakenRun& r : g_taken)
        keep(r.inst);
    keep(g_ftgArcInsts);
    keep(g_beacon);

    std::vector<std::string> out;
    std::set<void*> live;
    std::map<std::string, int> orphans;
    int orphanCount = 0;
    for (const xpsim::InstanceInfo& i : xpsim::instances()) {
        live.insert(i.handle);
        if (!kept.count(i.handle)) {
            orphans[i.object] += 1;
            ++orphanCount;
        }
    }
    // Instances of holds and arcs given up are destroyed a frame's budget at a time: until then no
    // record keeps them, and they are no orphans.
    const std::size_t retired = retiredLeft() + ftgRetiredArcsLeft();
    if (std::size_t(orphanCount) > retired) {
        std::string what;
        for (const auto& [obj, n] : orphans)
            what += (what.empty() ? "" : ", ") + std::to_string(n) + " of " + obj;
        out.push_back(std::to_string(orphanCount) + " instance(s) that no record keeps (" + std::to_string(retired) +
                      " retired still to go): " + what);
    }
    int stale = 0;
    for (void* k : kept)
        if (!live.count(k))
            ++stale;
    if (stale > 0)
        out.push_back(std::to_string(stale) + " instance handle(s) kept by a record that xpsim no longer holds");

    // Each load reference xpsim counts is one slot of the object library holding the object.
    std::map<void*, int> slots;
    for (XPLMObjectRef o : {g_objFixture, g_objFixtureBidi, g_objFixtureHidden, g_objFtgCover, g_objSimCtrGG,
                            g_objSimCtrYY, g_objSimCtrGUni, g_objSimCtrYUni, g_objSimHoldY, g_objSimHoldY1,
                            g_objSimHoldY2, g_objIhp, g_objNode, g_objNodeBig, g_objNodeAmber})
        if (o)
            slots[o] += 1;
    for (const XPLMObjectRef* family : {g_objGlow, g_objRel, g_objFtg, g_objLeadAmb})
        for (int b = 0; b < 3; ++b)
            if (family[b])
                slots[family[b]] += 1;
    std::set<void*> loaded;
    for (const xpsim::ObjectInfo& o : xpsim::objects()) {
        loaded.insert(o.handle);
        const int held = slots.count(o.handle) ? slots[o.handle] : 0;
        if (o.refs != held)
            out.push_back("object " + o.path + " loaded with " + std::to_string(o.refs) + " reference(s), " +
                          std::to_string(held) + " held by the object library");
    }
    for (const auto& [handle, n] : slots)
        if (!loaded.count(handle))
            out.push_back("the object library holds an object xpsim has unloaded");
    return out;
}

}  // namespace testsupport

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // OnTestEnd reaches the listeners in reverse order: this one reports before the printer does.
    ::testing::UnitTest::GetInstance()->listeners().Append(new testsupport::WorldCheck);
    xpsim::setBeforeStop(testsupport::beforeStop);
    testsupport::folderCheckAtRemoval() = testsupport::reportFolder;
    return RUN_ALL_TESTS();
}
