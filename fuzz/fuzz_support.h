// What the fuzz targets share: a scratch folder in memory, file writing, the linked plug-in in a
// fresh xpsim, and the check that turns a broken invariant into a finding.
#pragma once
#include "linked_plugin.h"
#include "tree_state.h"
#include "xpsim.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzsupport {

// A broken invariant: say which and abort, so that libFuzzer keeps the input as a finding.
[[noreturn]] inline void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}
#define FUZZ_CHECK(cond, detail)            \
    do {                                    \
        if (!(cond))                        \
            ::fuzzsupport::fail(#cond, (detail)); \
    } while (0)

// A folder of its own for the process, in memory where the machine has it (the targets write and
// rename files on every input), removed at exit.
struct TempDir {
    std::string path;
    TempDir()
    {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(base) + "/stoplume-fuzz-XXXXXX";
        if (mkdtemp(tmpl.data()))
            path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

inline void writeFile(const std::string& path, std::string_view data)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), std::streamsize(data.size()));
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An input cut into parts at a line that holds only "----" (so each part stays readable in the
// corpus); at most maxParts, the last keeping the rest.
inline std::vector<std::string> splitParts(std::string_view data, std::size_t maxParts)
{
    std::vector<std::string> parts;
    const std::string_view sep = "\n----\n";
    while (parts.size() + 1 < maxParts) {
        const std::size_t at = data.find(sep);
        if (at == std::string_view::npos)
            break;
        parts.emplace_back(data.substr(0, at));
        data.remove_prefix(at + sep.size());
    }
    parts.emplace_back(data);
    return parts;
}

// The scratch folder as an input's run found it (after the target wrote the input there): at
// check(), any file created, changed or deleted that the code under test may not touch, and any
// temporary of a write left behind, is a finding that names it.
struct ScratchWatch {
    std::string root;
    std::vector<std::string> allowed;  // relative paths, or a prefix ending in "*"
    testsupport::TreeFiles before;
    ScratchWatch(std::string folder, std::vector<std::string> mayChange)
        : root(std::move(folder)), allowed(std::move(mayChange)), before(testsupport::readTree(root))
    {
    }
    void check() const
    {
        std::string what;
        for (const std::string& d : testsupport::treeChanges(before, testsupport::readTree(root), allowed))
            what += d + "\n";
        FUZZ_CHECK(what.empty(), "the scratch tree was touched where the code may not write:\n" + what);
    }
};

// A fresh xpsim with a simulator tree under dir whose settings keep the web link off, the linked
// plug-in started and enabled (its log lines go to xpsim's log).
inline xpsim::Tree startLinkedPlugin(const std::string& dir)
{
    xpsim::reset();
    xpsim::Tree tree = xpsim::makeTree(dir);
    testsupport::writeLinkOffSettings(tree);
    xpsim::setEntryPoints(testsupport::linkedPlugin());
    xpsim::start();
    xpsim::enable();
    // libFuzzer leaves by exit(): stop the plug-in first, so that its threads are joined.
    std::atexit([] {
        if (xpsim::started())
            xpsim::stop();
    });
    return tree;
}

}  // namespace fuzzsupport
