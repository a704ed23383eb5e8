// The main-thread job queue.
#include "core/jobs.h"

#include "core/boundary.h"

#include <atomic>
#include <utility>

std::mutex g_pendingMtx;
std::vector<Job> g_pending;

namespace {
// Raised under g_pendingMtx after a job is queued, lowered under it when the queue is taken over:
// the frame without jobs reads one atomic and takes no lock.
std::atomic<bool> s_queued{false};

std::vector<Job> takeAll()
{
    std::vector<Job> jobs;
    std::lock_guard<std::mutex> lk(g_pendingMtx);
    s_queued.store(false, std::memory_order_relaxed);
    jobs.swap(g_pending);
    return jobs;
}
}  // namespace

void enqueue(Job job)
{
    if (!job)
        return;
    std::lock_guard<std::mutex> lk(g_pendingMtx);
    g_pending.push_back(std::move(job));
    s_queued.store(true, std::memory_order_release);
}

void runPendingJobs()
{
    if (!s_queued.load(std::memory_order_acquire))
        return;
    const std::vector<Job> jobs = takeAll();
    for (const Job& job : jobs)
        runGuarded("main-thread job", job);  // one failing job does not take the others with it
}

void dropPendingJobs()
{
    takeAll();  // the jobs are destroyed here, outside the lock
}
