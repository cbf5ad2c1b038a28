#pragma once
// The one owner of the acquisition worker's life: it starts the worker on a thread of its own,
// wakes it, asks it to stop and joins its thread. A front end holds one for the program's run and
// asks it whether a worker runs; nobody else holds the worker or its thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "worker/ReadoutStatus.h"
#include "worker/ubaseThread.h"

class WorkerOwner {
public:
    WorkerOwner() = default;
    // Stops a worker that still runs and joins it. Only where no synchronised call can be
    // pending: the window first waits for the end while it processes its messages.
    ~WorkerOwner();
    WorkerOwner(const WorkerOwner&) = delete;
    WorkerOwner& operator=(const WorkerOwner&) = delete;

    // Joins the last worker, which must have ended, places the new one's points after the last
    // sample so far, names it in its place and starts its thread. Throws std::runtime_error "Thread
    // creation error: ..." when the system refuses the thread; no worker runs then.
    void Start(std::unique_ptr<TbaseThread> worker);
    // Cuts the running worker's wait short, so that a stop already asked for is seen at once.
    void Wake();
    // Asks the running worker alone to end at its next stop test, at once if it is waiting.
    void RequestStop();
    // The worker's loop has not ended yet.
    bool Running() const;
    // Waits for the worker's end without doing anything else meanwhile, for a caller that runs
    // no window thread. True when no worker runs any more.
    bool WaitEnded(std::chrono::milliseconds limit);
    // Joins the thread of a worker that has ended and frees the worker.
    void Join();

    // The x of the last sample the workers of this run counted (0 before any).
    double LastSample() const { return lastSample_; }
    ReadoutStatus& Status() { return status_; }
    // What runs with each cycle of whichever worker runs.
    CycleHooks& Hooks() { return hooks_; }

private:
    void Ended(TbaseThread* worker);

    std::unique_ptr<TbaseThread> worker_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool running_ = false;
    double lastSample_ = 0;
    ReadoutStatus status_;
    CycleHooks hooks_;
};
