// A snapshot of a folder tree (every file's path, size and content hash) taken when a fixture has
// built it, compared at the end with what the test declares its code may change: any other file
// created, changed or deleted fails the test, naming its path.
#pragma once
#include "tree_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct TreeSnapshot {
    std::filesystem::path root;
    TreeFiles files;
    std::vector<std::string> allowed;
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

    // Looks at the tree anew (what the test built since is part of it); what it allows stays.
    void take(const std::filesystem::path& folder)
    {
        root = folder;
        files = readTree(folder);
        checked = false;
    }
    // The code under test may create, change or delete this file (relative to the root; a trailing
    // "*" allows every path that starts with the rest). Returns the snapshot for chaining.
    TreeSnapshot& mayChange(const std::string& relative)
    {
        allowed.push_back(relative);
        return *this;
    }
    // Every file created, changed or deleted that no mayChange allows, and every temporary left.
    std::vector<std::string> differences() const { return treeChanges(files, readTree(root), allowed); }
    void check()
    {
        checked = true;
        for (const std::string& d : differences())
            ADD_FAILURE() << "the tree under " << root.string() << " was touched where the test allows nothing: " << d;
    }
};

}  // namespace testsupport
