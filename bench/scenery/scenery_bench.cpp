// Scenery file speed on a global airports' file of real size, as paired whole-process runs:
//   - finding one airport (its active apt.dat in pack order and its block there) against grep -c
//     of its identifier through the same file;
//   - the durable rewrite of one airport (its lights blanked, the file replaced) against cp over an
//     existing file followed by sync of the copy.
// Each round runs every side as a process of its own, in rotating order; the figures are medians
// of the rounds. The file is generated under the temporary folder from the real airports (new
// idents) and removed afterwards.
//
//   scenery_bench [--rounds N] [--compare OTHER_SCENERY_BENCH]
//       the benchmark; --compare also times another build's find and rewrite in the same rounds
//   scenery_bench find ROOT ICAO      one find, as the scan operation runs it
//   scenery_bench rewrite FILE ICAO   one rewrite of the airport's blocks, as suppress runs it
#include "scenery/apt_file.h"
#include "scenery/durable.h"
#include "scenery/surgery.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// ---- the two operations, run in a process of their own ----

int runFind(const std::string& root, const std::string& icao)
{
    const ftg::ActiveAirport a = ftg::findActiveAirport(root, icao);
    if (a.file.empty() || !a.found.hasBlock)
        return 1;
    std::printf("%s %zu\n", a.file.c_str(), a.found.rows.size());
    return 0;
}

int runRewrite(const std::string& file, const std::string& icao)
{
    const ftg::SuppressScope scope = ftg::scanScope();
    ftg::OpResult res;
    bool changed = false;
    if (!ftg::rewriteAirport(file, icao, ftg::suppressHandler(icao, scope, res), changed) || !changed)
        return 1;
    return 0;
}

// ---- the benchmark ----

// One run of a process (or of two in a row): seconds from spawning it to its end, and the processor
// time it used (user and system); wall < 0 when it failed.
struct Run {
    double wall = -1.0;
    double cpu = 0.0;
};

Run operator+(Run a, Run b)
{
    return a.wall < 0 || b.wall < 0 ? Run{} : Run{a.wall + b.wall, a.cpu + b.cpu};
}

// Runs the command; its output goes to out (a file) when given, else is discarded.
Run timed(const std::vector<std::string>& argv, const std::string& out = "/dev/null")
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    struct rusage ru {};
    const bool ran = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0 &&
                     wait4(pid, &status, 0, &ru) == pid;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&fa);
    if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Run{};
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return Run{wall, secs(ru.ru_utime) + secs(ru.ru_stime)};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<std::string> blockOf(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> rows;
    std::string row;
    bool on = false;
    while (std::getline(in, row)) {
        if (!row.empty() && row.back() == '\r')
            row.pop_back();
        if (row.rfind("1 ", 0) == 0)
            on = true;
        if (row == "99")
            break;
        if (on)
            rows.push_back(row);
    }
    return rows;
}

// The block under a new ident: header field 5 and every "1302 icao_code" value replaced.
std::string renamed(const std::vector<std::string>& rows, const std::string& ident)
{
    std::string out;
    for (const std::string& r : rows) {
        if (&r == &rows.front()) {
            const auto t = ftg::tok(r);
            out += t[0] + " " + t[1] + " " + t[2] + " " + t[3] + " " + ident + " Copy\n";
        } else if (r.rfind("1302 icao_code", 0) == 0) {
            out += "1302 icao_code " + ident + "\n";
        } else {
            out += r + "\n";
        }
    }
    return out;
}

// A simulator folder under root: two custom packs that lack the target ahead of the global
// airports' file, which holds copies of the real airports (about 300 MB) and the target near its end.
bool makeTree(const std::string& root, const std::string& data, const std::string& target)
{
    std::vector<std::vector<std::string>> blocks;
    for (const char* s : {"EDDP", "OIIE", "KRSW"}) {
        blocks.push_back(blockOf(data + "/" + s + ".apt.dat"));
        if (blocks.back().empty())
            return false;
    }
    const std::string global = ftg::globalAptDat(root);
    fs::create_directories(fs::path(global).parent_path());
    for (const char* p : {"One", "Two"}) {
        const std::string dir = root + "Custom Scenery/Pack " + p + "/Earth nav data";
        fs::create_directories(dir);
        std::ofstream(dir + "/apt.dat", std::ios::binary)
            << "I\n1200 Generated\n\n" << renamed(blocks[0], std::string("PCK") + p[0]) << "99\n";
    }
    std::ofstream(root + "Custom Scenery/scenery_packs.ini")
        << "I\n1000 Version\nSCENERY\n\nSCENERY_PACK Custom Scenery/Pack One/\nSCENERY_PACK Custom Scenery/Pack Two/\n"
           "SCENERY_PACK *GLOBAL_AIRPORTS*\n";
    std::ofstream out(global, std::ios::binary);
    out << "I\n1200 Generated\n\n";
    std::uintmax_t written = 0;
    char ident[16];
    for (int i = 0; written < (300ull << 20); ++i) {
        std::snprintf(ident, sizeof ident, "X%05d", i);
        const std::string b = renamed(blocks[i % 2 ? 2 : 0], ident);  // EDDP and KRSW copies
        out << b;
        written += b.size();
    }
    out << renamed(blocks[1], target) << renamed(blocks[0], "ZLAST") << "99\n";
    return static_cast<bool>(out);
}

struct Side {
    std::string name;
    std::vector<Run> runs;
};

// Runs the sides of every round, the order rotating from round to round so that no side always
// follows the same one (prepare, when given, before each run), and prints the medians of their wall
// and processor times, and for every side after the first its ratio to the first: the median of
// the rounds' ratios, each taken between runs close in time (which cancels the drift of a busy
// machine), and the ratio of the medians.
bool pairedRuns(const char* title, int rounds, std::vector<Side>& sides, const std::vector<std::function<Run()>>& runs,
                const std::function<void()>& prepare)
{
    for (int r = -1; r < rounds; ++r) {  // round -1 warms the page cache and is not counted
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(r + 1)) % runs.size();
            if (prepare)
                prepare();
            const Run run = runs[i]();
            if (run.wall < 0) {
                std::printf("%s: %s failed\n", title, sides[i].name.c_str());
                return false;
            }
            if (r >= 0)
                sides[i].runs.push_back(run);
        }
    }
    auto med = [](const Side& s, auto field) {
        std::vector<double> v;
        for (const Run& r : s.runs)
            v.push_back(field(r));
        return median(v);
    };
    auto wall = [](const Run& r) { return r.wall; };
    auto cpu = [](const Run& r) { return r.cpu; };
    std::printf("%s (%d rounds of paired whole-process runs, medians):\n", title, rounds);
    for (const Side& s : sides) {
        std::printf("  %-40s wall %.3f s  cpu %.3f s", s.name.c_str(), med(s, wall), med(s, cpu));
        if (&s != &sides[0]) {
            std::vector<double> ratios;
            for (int r = 0; r < rounds; ++r)
                ratios.push_back(s.runs[r].wall / sides[0].runs[r].wall);
            std::printf("   ratio %.2f (of the medians %.2f)", median(ratios), med(s, wall) / med(sides[0], wall));
        }
        std::printf("\n");
    }
    return true;
}

int bench(int rounds, const std::string& compare)
{
    const char* env = std::getenv("STOPLUME_SHARED_DATA");
    const std::string data = std::string(env && *env ? env : STOPLUME_SHARED_DATA) + "/scenery";
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string target = "OIIE";  // a real airport with taxiway lights to cut

    std::string tmpl = (fs::temp_directory_path() / "stoplume-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::printf("scenery bench: cannot make a folder under %s\n", fs::temp_directory_path().c_str());
        return 1;
    }
    const std::string root = tmpl + "/";
    struct Cleanup {
        std::string dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{root};
    if (!makeTree(root, data, target)) {
        std::printf("scenery bench skipped: real airports not found in %s (set STOPLUME_SHARED_DATA)\n", data.c_str());
        return 0;
    }
    const std::string global = ftg::globalAptDat(root);
    std::printf("generated global airports' file: %.0f MB, %s near its end\n", fs::file_size(global) / 1048576.0,
                target.c_str());
    if (!compare.empty())
        std::printf("compared build: %s\n", compare.c_str());

    const std::string outFile = root + "out.txt";
    std::vector<Side> find{{"grep -c " + target, {}}, {"find (pack resolution included)", {}}};
    std::vector<std::function<Run()>> findRuns{
        [&] { return timed({"grep", "-c", "-F", "--", target, global}); },
        [&] { return timed({self, "find", root, target}, outFile); }};
    if (!compare.empty()) {
        find.push_back({"find of the compared build", {}});
        findRuns.push_back([&] { return timed({compare, "find", root, target}); });
    }
    if (!pairedRuns("find one airport", rounds, find, findRuns, nullptr))
        return 1;
    std::printf("  (find answered: %s)\n", firstLine(outFile).c_str());

    // The rewrite replaces its file, so each run starts from a fresh copy of the generated file;
    // cp overwrites a copy that exists already. Everything is flushed to the disk before each run,
    // so that no run pays for the writing of the one before.
    const std::string work = root + "work/Earth nav data/apt.dat", copy = root + "copy.dat";
    fs::create_directories(fs::path(work).parent_path());
    fs::copy_file(global, copy);
    auto prepare = [&] {
        fs::copy_file(global, work, fs::copy_options::overwrite_existing);
        ::sync();
    };
    std::vector<Side> rewrite{{"cp over an existing file + sync of it", {}}, {"durable rewrite of " + target, {}}};
    std::vector<std::function<Run()>> rewriteRuns{
        [&] {
            const Run cp = timed({"cp", global, copy});
            return cp.wall < 0 ? cp : cp + timed({"sync", copy});
        },
        [&] { return timed({self, "rewrite", work, target}); }};
    if (!compare.empty()) {
        rewrite.push_back({"durable rewrite of the compared build", {}});
        rewriteRuns.push_back([&] { return timed({compare, "rewrite", work, target}); });
    }
    if (!pairedRuns("rewrite one airport", rounds, rewrite, rewriteRuns, prepare))
        return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "find")
        return runFind(a[1], a[2]);
    if (a.size() == 3 && a[0] == "rewrite")
        return runRewrite(a[1], a[2]);
    int rounds = 7;
    std::string compare;
    for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
        if (a[i] == "--rounds")
            rounds = std::max(1, std::atoi(a[i + 1].c_str()));
        else if (a[i] == "--compare")
            compare = fs::absolute(a[i + 1]).string();
    }
    return bench(rounds, compare);
}
