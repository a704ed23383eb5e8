// A snapshot of a folder tree (every file's path, size and content hash) taken when a fixture has
// built it, compared at the end with what the test declares its code may change: any other file
// created, changed or deleted fails the test, naming its path.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct TreeSnapshot {
    struct Entry {
        std::uintmax_t size = 0;
        std::uint64_t hash = 0;
    };
    std::filesystem::path root;
    std::map<std::string, Entry> files;  // by path relative to root
    std::vector<std::string> allowed;    // relative paths, or a path ending in "*" for a prefix
    bool checked = false;

    TreeSnapshot() = default;
    explicit TreeSnapshot(const std::filesystem::path& folder) { take(folder); }
    TreeSnapshot(const TreeSnapshot&) = delete;
    TreeSnapshot& operator=(const TreeSnapshot&) = delete;
    // Checked when it goes, unless check() ran or nothing was taken.
    ~TreeSnapshot()
    {
        if (!checked && !root.empty())
            check();
    }

    void take(const std::filesystem::path& folder)
    {
        root = folder;
        files = read(folder);
        checked = false;
    }
    // The code under test may create, change or delete this file (relative to the root; a trailing
    // "*" allows every path that starts with the rest). Returns the snapshot for chaining.
    TreeSnapshot& mayChange(const std::string& relative)
    {
        allowed.push_back(relative);
        return *this;
    }

    // Every file created, changed or deleted that no mayChange allows, as "<what>: <path>".
    std::vector<std::string> differences() const
    {
        std::vector<std::string> out;
        const std::map<std::string, Entry> now = read(root);
        for (const auto& [path, e] : files) {
            if (isAllowed(path))
                continue;
            auto it = now.find(path);
            if (it == now.end())
                out.push_back("deleted: " + path);
            else if (it->second.size != e.size || it->second.hash != e.hash)
                out.push_back("changed: " + path);
        }
        for (const auto& [path, e] : now)
            if (!files.count(path) && !isAllowed(path))
                out.push_back("created: " + path);
        return out;
    }
    void check()
    {
        checked = true;
        for (const std::string& d : differences())
            ADD_FAILURE() << "the tree under " << root.string() << " was touched where the test allows nothing: " << d;
    }

private:
    bool isAllowed(const std::string& path) const
    {
        for (const std::string& a : allowed) {
            if (!a.empty() && a.back() == '*' ? path.compare(0, a.size() - 1, a, 0, a.size() - 1) == 0 : path == a)
                return true;
        }
        return false;
    }
    static std::map<std::string, Entry> read(const std::filesystem::path& folder)
    {
        std::map<std::string, Entry> out;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec))
                continue;
            Entry e;
            std::ifstream in(it->path(), std::ios::binary);
            std::uint64_t h = 0xcbf29ce484222325ULL;
            char buf[65536];
            while (in.read(buf, sizeof buf) || in.gcount() > 0) {
                for (std::streamsize i = 0; i < in.gcount(); ++i)
                    h = (h ^ static_cast<unsigned char>(buf[i])) * 0x100000001b3ULL;
                e.size += static_cast<std::uintmax_t>(in.gcount());
            }
            e.hash = h;
            out[std::filesystem::relative(it->path(), folder).generic_string()] = e;
        }
        return out;
    }
};

}  // namespace testsupport
