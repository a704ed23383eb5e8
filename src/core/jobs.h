// The main-thread job queue: work that other threads and user-interface callbacks hand to the
// flight loop, which runs it at the start of the next frame.
#pragma once
#include <functional>
#include <mutex>
#include <vector>

using Job = std::function<void()>;

// Guards g_pending; held only to append or to take the whole queue over.
extern std::mutex g_pendingMtx;
// Jobs in the order queued. Appended from any thread, taken over by the flight loop.
extern std::vector<Job> g_pending;

// Appends one job; any thread. An empty job is not queued.
void enqueue(Job job);
// Takes the queue over and runs its jobs in order outside the lock; a job queued meanwhile waits
// for the next call. Main thread (the flight loop).
void runPendingJobs();
// Forgets every waiting job without running it.
void dropPendingJobs();
