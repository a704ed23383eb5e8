// The files of a folder tree (path, size and content hash) and what changed between two looks:
// shared by the tests' tree snapshot and the fuzz targets' scratch folders.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct FileState {
    std::uintmax_t size = 0;
    std::uint64_t hash = 0;
};
using TreeFiles = std::map<std::string, FileState>;  // by path relative to the root

inline TreeFiles readTree(const std::filesystem::path& root)
{
    TreeFiles out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        FileState e;
        std::ifstream in(it->path(), std::ios::binary);
        std::uint64_t h = 0xcbf29ce484222325ULL;
        char buf[65536];
        while (in.read(buf, sizeof buf) || in.gcount() > 0) {
            for (std::streamsize i = 0; i < in.gcount(); ++i)
                h = (h ^ static_cast<unsigned char>(buf[i])) * 0x100000001b3ULL;
            e.size += static_cast<std::uintmax_t>(in.gcount());
        }
        e.hash = h;
        out[std::filesystem::relative(it->path(), root).generic_string()] = e;
    }
    return out;
}

// A relative path, or one ending in "*" for every path that starts with the rest.
inline bool pathAllowed(const std::vector<std::string>& allowed, const std::string& path)
{
    for (const std::string& a : allowed)
        if (!a.empty() && a.back() == '*' ? path.compare(0, a.size() - 1, a, 0, a.size() - 1) == 0 : path == a)
            return true;
    return false;
}

// Every file created, changed or deleted between before and now that allowed does not name, as
// "<what>: <path>", and every temporary of a write (".stoplume-tmp", ".stoplume-part") in now.
inline std::vector<std::string> treeChanges(const TreeFiles& before, const TreeFiles& now,
                                            const std::vector<std::string>& allowed)
{
    std::vector<std::string> out;
    for (const auto& [path, e] : before) {
        if (pathAllowed(allowed, path))
            continue;
        auto it = now.find(path);
        if (it == now.end())
            out.push_back("deleted: " + path);
        else if (it->second.size != e.size || it->second.hash != e.hash)
            out.push_back("changed: " + path);
    }
    for (const auto& [path, e] : now) {
        if (path.find(".stoplume-tmp") != std::string::npos || path.find(".stoplume-part") != std::string::npos)
            out.push_back("a temporary left: " + path);
        else if (!before.count(path) && !pathAllowed(allowed, path))
            out.push_back("created: " + path);
    }
    return out;
}

}  // namespace testsupport
