// Counts the opens of chosen files through the file-operation table, on the simulator's main
// thread and on others, so that a test can show which thread reads a file.
#pragma once
#include "core/file_ops.h"
#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

inline std::atomic<int> g_mainOpens{0}, g_otherOpens{0};
inline std::vector<std::string> g_openParts;

inline std::FILE* countingOpen(const char* path, const char* mode)
{
    const std::string p = path;
    for (const std::string& part : g_openParts)
        if (p.find(part) != std::string::npos) {
            ++(onMainThread() ? g_mainOpens : g_otherOpens);
            break;
        }
    return ftg::systemFileOps().open(path, mode);
}

// From now on counts the opens of every file whose path holds one of parts; the caller puts the
// table back (ftg::g_fileOps = ftg::systemFileOps()) at its end.
inline void countOpens(std::vector<std::string> parts)
{
    g_openParts = std::move(parts);
    g_mainOpens = 0;
    g_otherOpens = 0;
    ftg::g_fileOps.open = countingOpen;
}

}  // namespace testsupport
