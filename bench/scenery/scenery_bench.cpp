// Scenery file speed on a global airports' file of real size, as paired whole-process runs:
//   - finding one airport (its active apt.dat in pack order, then its block) against grep -c of
//     its identifier through the same file;
//   - the durable rewrite of one airport (its lights blanked, the file replaced) against cp over an
//     existing file followed by sync of the copy.
// Each round runs both sides as their own processes, in alternating order; the figures are the
// medians of the rounds. The file is generated under the temporary folder from the real airports
// (new idents) and removed afterwards.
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
    const std::string file = ftg::activeAptDatFor(root, icao);
    std::vector<std::string> rows;
    if (file.empty() || !ftg::readAirportBlock(file, icao, rows))
        return 1;
    std::printf("%s %zu\n", file.c_str(), rows.size());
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

// Seconds from spawning the command to its end; negative when it failed. Its output goes to out
// (a file) when given, else is discarded.
double timed(const std::vector<std::string>& argv, const std::string& out = "/dev/null")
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
    const bool ran = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0 &&
                     waitpid(pid, &status, 0) == pid;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&fa);
    return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1.0;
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
    std::vector<double> times;
};

// Runs the sides of every round in alternating order (prepare, when given, before each run) and
// prints their medians and ratios against the first side.
bool pairedRuns(const char* title, int rounds, std::vector<Side>& sides,
                const std::vector<std::function<double()>>& runs, const std::function<void()>& prepare)
{
    for (int r = -1; r < rounds; ++r) {  // round -1 warms the page cache and is not counted
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const std::size_t i = (r % 2 == 0) ? k : runs.size() - 1 - k;
            if (prepare)
                prepare();
            const double s = runs[i]();
            if (s < 0) {
                std::printf("%s: %s failed\n", title, sides[i].name.c_str());
                return false;
            }
            if (r >= 0)
                sides[i].times.push_back(s);
        }
    }
    std::printf("%s (median of %d paired whole-process runs):\n", title, rounds);
    const double base = median(sides[0].times);
    for (const Side& s : sides) {
        const double m = median(s.times);
        std::printf("  %-44s %.3f s", s.name.c_str(), m);
        if (&s != &sides[0])
            std::printf("   ratio %.2f", m / base);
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
    const std::string root = std::string(mkdtemp(tmpl.data())) + "/";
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

    const std::string outFile = root + "out.txt";
    std::vector<Side> find{{"grep -c " + target, {}}, {"find (pack resolution included)", {}}};
    std::vector<std::function<double()>> findRuns{
        [&] { return timed({"grep", "-c", "-F", "--", target, global}); },
        [&] { return timed({self, "find", root, target}, outFile); }};
    if (!compare.empty()) {
        find.push_back({"find, " + compare, {}});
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
    std::vector<std::function<double()>> rewriteRuns{
        [&] {
            const double cp = timed({"cp", global, copy});
            const double sy = cp < 0 ? -1 : timed({"sync", copy});
            return sy < 0 ? -1 : cp + sy;
        },
        [&] { return timed({self, "rewrite", work, target}); }};
    if (!compare.empty()) {
        rewrite.push_back({"durable rewrite, " + compare, {}});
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
