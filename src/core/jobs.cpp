// The main-thread job queue.
#include "core/jobs.h"

#include "core/log.h"

#include <exception>
#include <string>
#include <utility>

std::mutex g_pendingMtx;
std::vector<Job> g_pending;

void enqueue(Job job)
{
    if (!job)
        return;
    std::lock_guard<std::mutex> lk(g_pendingMtx);
    g_pending.push_back(std::move(job));
}

namespace {
// One failing job must not take the others of its frame with it.
void runOne(const Job& job)
{
    try {
        job();
    } catch (const std::exception& e) {
        logAt(LOG_INFO, std::string("main-thread job failed: ") + e.what());
    } catch (...) {
        logAt(LOG_INFO, "main-thread job failed");
    }
}
}  // namespace

void runPendingJobs()
{
    std::vector<Job> jobs;
    {
        std::lock_guard<std::mutex> lk(g_pendingMtx);
        jobs.swap(g_pending);
    }
    for (const Job& job : jobs)
        runOne(job);
}

void dropPendingJobs()
{
    std::vector<Job> jobs;
    {
        std::lock_guard<std::mutex> lk(g_pendingMtx);
        jobs.swap(g_pending);
    }
}
