// The main-thread job queue.
#include "core/jobs.h"

#include "core/boundary.h"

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

void runPendingJobs()
{
    std::vector<Job> jobs;
    {
        std::lock_guard<std::mutex> lk(g_pendingMtx);
        jobs.swap(g_pending);
    }
    for (const Job& job : jobs)
        runGuarded("main-thread job", job);  // one failing job does not take the others with it
}

void dropPendingJobs()
{
    std::vector<Job> jobs;
    {
        std::lock_guard<std::mutex> lk(g_pendingMtx);
        jobs.swap(g_pending);
    }
}
