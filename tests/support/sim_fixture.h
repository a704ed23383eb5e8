// A test fixture that puts the linked plug-in core into a fresh xpsim with a fake simulator tree.
#pragma once
#include "linked_plugin.h"
#include "wait.h"
#include "world_check.h"
#include "xpsim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace testsupport {

// A fresh temporary folder, removed with the object.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
#if defined(_WIN32)
        std::random_device rd;
        do
            path = std::filesystem::temp_directory_path() / ("stoplume-" + std::to_string(rd()));
        while (!std::filesystem::create_directory(path));
#else
        std::string tmpl = (std::filesystem::temp_directory_path() / "stoplume-XXXXXX").string();
        path = mkdtemp(tmpl.data());
#endif
    }
    ~TempDir()
    {
        if (FolderCheck check = folderCheckAtRemoval())
            check(path);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
};

#if defined(_WIN32)
inline void setEnvVar(const char* n, const char* v) { _putenv_s(n, v); }
inline void unsetEnvVar(const char* n) { _putenv_s(n, ""); }
#else
inline void setEnvVar(const char* n, const char* v) { setenv(n, v, 1); }
inline void unsetEnvVar(const char* n) { unsetenv(n); }
#endif

// An environment variable set for the object's life; the value before it (or its absence) comes
// back with the destructor, whatever the test set in between.
struct ScopedEnv {
    std::string name, old;
    bool had = false;
    ScopedEnv(const char* n, const std::string& value) : name(n)
    {
        if (const char* v = std::getenv(n)) {
            had = true;
            old = v;
        }
        setEnvVar(n, value.c_str());
    }
    ~ScopedEnv()
    {
        if (had)
            setEnvVar(name.c_str(), old.c_str());
        else
            unsetEnvVar(name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// Every test starts with a clean simulator and a tree in a temp folder whose settings turn the web
// link off; the plug-in is the core library linked into the test program. Tests call
// xpsim::start() themselves.
class SimTest : public ::testing::Test {
protected:
    TempDir dir;
    xpsim::Tree tree;
    void SetUp() override
    {
        freshSimulator();
        tree = xpsim::makeTree(dir.str());
        writeLinkOffSettings(tree);
        outsideLinkAtStart() = false;
        xpsim::setEntryPoints(linkedPlugin());
    }
    void TearDown() override
    {
        if (xpsim::started())
            xpsim::stop();
        EXPECT_FALSE(outsideLinkAtStart()) << "the plug-in started its network thread towards " << g_serverHost
                                           << ": turn the link off or point it at the stand-in service";
    }
    void startEnabled()
    {
        xpsim::start();
        xpsim::enable();
    }
    // Stops the plug-in and requires that it broke no rule and left nothing behind.
    void stopClean()
    {
        xpsim::stop();
        EXPECT_TRUE(xpsim::violations().empty()) << ::testing::PrintToString(xpsim::violations());
    }
};

}  // namespace testsupport
