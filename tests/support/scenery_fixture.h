// Temporary simulator trees, file helpers and the file-operation seam for the scenery tests.
#pragma once
#include "child_process.h"
#include "scenery/durable.h"
#include "scenery/light_runs.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace scenerytest {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o << text;
}

inline std::string readFile(const fs::path& p)
{
    std::ifstream i(p, std::ios::binary);
    std::ostringstream s;
    s << i.rdbuf();
    return s.str();
}

// A simulator folder in a temporary directory; root() ends with '/' as the simulator reports it.
struct SimRoot {
    testsupport::TempDir dir;
    std::string root() const { return dir.str() + "/"; }
    std::string packFile(const std::string& pack) const { return root() + "Custom Scenery/" + pack + "/Earth nav data/apt.dat"; }
    std::string globalFile() const { return root() + "Global Scenery/Global Airports/Earth nav data/apt.dat"; }
    void ini(const std::string& body) const { writeFile(root() + "Custom Scenery/scenery_packs.ini", "I\n1000 Version\nSCENERY\n\n" + body); }
    void pack(const std::string& pack, const std::string& text) const { writeFile(packFile(pack), text); }
    void global(const std::string& text) const { writeFile(globalFile(), text); }
    std::string pluginDir() const
    {
        const std::string p = root() + "Resources/plugins/Stoplume";
        fs::create_directories(p);
        return p;
    }
};

// A minimal airport block.
inline std::string airport(const std::string& icao, const std::string& body = "")
{
    return "1 100 0 0 " + icao + " Test Field\n" + body;
}
inline std::string aptFile(const std::string& blocks)
{
    return "I\n1200 Version\n\n" + blocks + "99\n";
}

// Replaces some file operations for one test and puts the system's back afterwards.
struct FileOpsOverride {
    FileOpsOverride() = default;
    ~FileOpsOverride() { ftg::g_fileOps = ftg::systemFileOps(); }
};

// The real airports (skip when the shared data folder is absent).
inline std::string sharedScenery()
{
    const char* env = std::getenv("STOPLUME_SHARED_DATA");
    const std::string base = env && *env ? env : STOPLUME_SHARED_DATA;
    return base + "/scenery";
}
inline std::string realAirport(const std::string& icao)
{
    return sharedScenery() + "/" + icao + ".apt.dat";
}

// Output of a shell command (the independent counts of the real-data tests).
inline std::string shell(const std::string& cmd)
{
    std::string out;
    testsupport::runCaptured({"sh", "-c", cmd}, &out, {}, false);
    return out;
}

// Sets a file's modification time (seconds).
inline void setMtime(const std::string& path, std::int64_t t)
{
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(t);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// Positions in metres north and east of 48 N 11 E, as "lat lon" text and as points.
constexpr double kLat0 = 48.0, kLon0 = 11.0;
inline std::string at(double north, double east)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9f %.9f", kLat0 + north / ftg::kMPerDeg,
                  kLon0 + east / (ftg::kMPerDeg * ftg::cosDeg(kLat0)));
    return buf;
}
inline ftg::Pt pt(double north, double east)
{
    return {kLat0 + north / ftg::kMPerDeg, kLon0 + east / (ftg::kMPerDeg * ftg::cosDeg(kLat0))};
}

}  // namespace scenerytest
