// Worker threads for the archive writer: jobs are started in one order and waited for in
// any, so that a caller that codes on many threads can still write in its own order. With
// a single thread there are no workers and a job runs inside Start, on the caller's thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Tvx {

// One job: run is called once, on a worker; done tells Wait that it has returned.
struct PoolJob {
    std::function<void()> run;
    bool done = false;
};

class WorkerPool {
  public:
    // threads: the jobs that may run at once. Fewer workers start when the system gives no
    // more; none at all makes every job run inside Start.
    explicit WorkerPool(uint32_t threads);
    // Waits for the jobs that are running; jobs not yet started are dropped.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The jobs that can run at once: 1 without workers.
    uint32_t Threads() const;

    // Queues job, which must live until Wait(job) has returned or the pool is gone.
    void Start(PoolJob* job);
    // Returns once job has run.
    void Wait(PoolJob* job);

  private:
    void Work();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<PoolJob*> waiting_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The number of processors the machine offers, at least 1.
uint32_t MachineThreads();

}  // namespace Tvx
