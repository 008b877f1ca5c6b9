// The writer's worker threads: a queue of jobs under one lock, taken in the order started.
#include "tools/tvx/worker_pool.h"

#include <system_error>

namespace Tvx {

// Workers sleep on queued_ until Start adds a job, run it, then set its done flag and signal
// finished_, where Wait sleeps. mutex_ guards the queue, stopping_ and the done flag of a queued
// job. Start must precede Wait for the same job.
WorkerPool::WorkerPool(uint32_t threads) {
    if (threads <= 1) return;
    workers_.reserve(threads);
    for (uint32_t i = 0; i < threads; ++i) {
        try {
            workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // The system gives no more threads: the ones that started do the work.
            break;
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    queued_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

uint32_t WorkerPool::Threads() const {
    return workers_.empty() ? 1 : static_cast<uint32_t>(workers_.size());
}

void WorkerPool::Start(PoolJob* job) {
    job->done = false;
    if (workers_.empty()) {
        job->run();
        job->done = true;
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        waiting_.push_back(job);
    }
    queued_.notify_one();
}

void WorkerPool::Wait(PoolJob* job) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [job] { return job->done; });
}

void WorkerPool::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        PoolJob* job = waiting_.front();
        waiting_.pop_front();
        // Held during run, the lock would let one job run at a time and block Start.
        lock.unlock();
        job->run();
        lock.lock();
        // Set under the lock, so that Wait cannot miss it between its test and its sleep.
        job->done = true;
        // Waiters for different jobs share finished_; waking one might wake the wrong one.
        finished_.notify_all();
    }
}

uint32_t MachineThreads() {
    const unsigned count = std::thread::hardware_concurrency();
    // The library returns 0 when it cannot tell.
    return count == 0 ? 1 : static_cast<uint32_t>(count);
}

}  // namespace Tvx
