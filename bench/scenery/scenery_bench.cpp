// Scenery file speed on a global airports' file of real size: finding the active apt.dat and one
// airport's block against grep, and the rewrite of one airport against cp (to a new file and over
// an existing one). Generates the file under /tmp from the real airports (new idents), and removes
// it afterwards.
#include "scenery/apt_file.h"
#include "scenery/durable.h"
#include "scenery/surgery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double secondsOf(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of a few runs (the file is in the page cache after the first).
double best(int runs, const std::function<void()>& fn)
{
    double b = 1e9;
    for (int i = 0; i < runs; ++i)
        b = std::min(b, secondsOf(fn));
    return b;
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

}  // namespace

int main()
{
    const char* env = std::getenv("STOPLUME_SHARED_DATA");
    const std::string data = std::string(env && *env ? env : STOPLUME_SHARED_DATA) + "/scenery";
    const std::vector<std::string> sources = {"EDDP", "OIIE", "KRSW"};
    std::vector<std::vector<std::string>> blocks;
    for (const auto& s : sources) {
        blocks.push_back(blockOf(data + "/" + s + ".apt.dat"));
        if (blocks.back().empty()) {
            std::printf("scenery bench skipped: real airports not found in %s (set STOPLUME_SHARED_DATA)\n", data.c_str());
            return 0;
        }
    }
    // The target is a real airport with taxiway lights to cut; the filler copies are renamed.
    const std::string target = "OIIE";
    const std::string targetHeader = blocks[1].front();

    std::string tmpl = (fs::temp_directory_path() / "stoplume-bench-XXXXXX").string();
    const std::string root = std::string(mkdtemp(tmpl.data())) + "/";
    const std::string global = ftg::globalAptDat(root);
    fs::create_directories(fs::path(global).parent_path());
    fs::create_directories(root + "Custom Scenery");
    std::ofstream(root + "Custom Scenery/scenery_packs.ini") << "I\n1000 Version\nSCENERY\n\nSCENERY_PACK *GLOBAL_AIRPORTS*\n";
    {
        std::ofstream out(global, std::ios::binary);
        out << "I\n1200 Generated\n\n";
        std::uintmax_t written = 0;
        const std::uintmax_t goal = 300ull << 20;
        char ident[16];
        for (int i = 0; written < goal; ++i) {
            std::snprintf(ident, sizeof ident, "X%05d", i);
            const std::string b = renamed(blocks[i % 2 ? 2 : 0], ident);  // EDDP and KRSW copies
            out << b;
            written += b.size();
        }
        for (const auto& r : blocks[1])  // the target near the end
            out << r << "\n";
        out << renamed(blocks[0], "ZLAST") << "99\n";
    }
    const auto size = fs::file_size(global);
    std::printf("generated %s: %.0f MB\n", global.c_str(), size / 1048576.0);

    std::string active;
    std::vector<std::string> rows;
    const double tActive = best(3, [&] { active = ftg::activeAptDatFor(root, target); });
    const double tBlock = best(3, [&] { ftg::readAirportBlock(global, target, rows); });
    std::string grepOut;
    const std::string grepCmd = "grep -c -F -x -- '" + targetHeader + "' '" + global + "'";
    const double tGrep = best(3, [&] {
        if (FILE* p = popen(grepCmd.c_str(), "r")) {
            char buf[64] = {0};
            grepOut = fgets(buf, sizeof buf, p) ? buf : "";
            while (!grepOut.empty() && grepOut.back() == '\n')
                grepOut.pop_back();
            pclose(p);
        }
    });
    std::printf("activeAptDatFor: %.3f s (%s)\n", tActive, active == global ? "global file" : "WRONG");
    std::printf("one airport's block: %.3f s (%zu rows)\n", tBlock, rows.size());
    std::printf("grep -c of its header: %.3f s (count %s)\n", tGrep, grepOut.c_str());
    std::printf("ratio activeAptDatFor / grep: %.2f\n", tActive / tGrep);
    std::printf("ratio block read / grep: %.2f\n", tBlock / tGrep);
    std::printf("ratio activeAptDatFor + block read / grep: %.2f\n", (tActive + tBlock) / tGrep);

    // The rewrite of one airport (its lights blanked), which replaces an existing file, against cp
    // of the same file to a new file and over an existing one (cp then truncates and rewrites it).
    const std::string copy = root + "copy.dat";
    const std::string cpCmd = "cp '" + global + "' '" + copy + "'";
    double tCpNew = 1e9, tCpOver = 1e9;
    for (int i = 0; i < 3; ++i) {
        fs::remove(copy);
        tCpNew = std::min(tCpNew, secondsOf([&] { std::system(cpCmd.c_str()); }));
        tCpOver = std::min(tCpOver, secondsOf([&] { std::system(cpCmd.c_str()); }));  // copy exists now
    }
    fs::remove(copy);
    // cp with the flush to disk that a durable replacement needs (coreutils sync on the copy).
    const double tCpSync = best(3, [&] {
        std::system((cpCmd + " && sync '" + copy + "'").c_str());
        fs::remove(copy);
    });
    double tRewrite = 1e9, tNoSync = 1e9, tRowByRow = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string work = global + ".work";
        fs::copy_file(global, work, fs::copy_options::overwrite_existing);
        ftg::SuppressScope scope = ftg::scanScope();
        ftg::OpResult res;
        bool changed = false;
        const auto handler = ftg::suppressHandler(target, scope, res);
        tRewrite = std::min(tRewrite, secondsOf([&] { ftg::rewriteAirport(work, target, handler, changed); }));
        {
            // The same rewrite without its flush to the disk, to show what the durability costs.
            fs::copy_file(global, work, fs::copy_options::overwrite_existing);
            ftg::g_fileOps.sync = [](const char*) { return true; };
            tNoSync = std::min(tNoSync, secondsOf([&] { ftg::rewriteAirport(work, target, handler, changed); }));
            ftg::g_fileOps = ftg::systemFileOps();
        }
        fs::remove(work);
        if (!changed)
            std::printf("rewrite changed nothing!\n");
        if (i == 0) {
            // The row-by-row rewrite every block goes through, for comparison.
            fs::copy_file(global, work, fs::copy_options::overwrite_existing);
            tRowByRow = secondsOf([&] { ftg::rewriteBlocks(work, handler, changed); });
            fs::remove(work);
        }
    }
    std::printf("rewrite of one airport: %.3f s (the same without the flush to disk: %.3f s)\n", tRewrite, tNoSync);
    std::printf("cp to a new file: %.3f s; cp over an existing file: %.3f s\n", tCpNew, tCpOver);
    std::printf("row-by-row rewrite of every block: %.3f s\n", tRowByRow);
    std::printf("cp to a new file followed by sync of the copy: %.3f s\n", tCpSync);
    std::printf("ratio rewrite / cp to a new file: %.2f (without the flush: %.2f)\n", tRewrite / tCpNew, tNoSync / tCpNew);
    std::printf("ratio rewrite / cp over an existing file: %.2f (without the flush: %.2f)\n", tRewrite / tCpOver,
                tNoSync / tCpOver);
    std::printf("ratio rewrite / (cp + sync): %.2f\n", tRewrite / tCpSync);
    fs::remove_all(root);
    return 0;
}
