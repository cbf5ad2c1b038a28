#pragma once
// Work that runs on the worker's own thread with each cycle (a test sequence): after the cycle's
// poll it sees the cycle's reading and time, may queue commands in CommandQueue and may add events
// to the cycle's record before the record reaches the sink.

#include <memory>
#include <mutex>
#include <string_view>

#include "worker/ReadingSink.h"

class ICycleHook {
public:
    virtual ~ICycleHook() = default;
    // After each cycle's poll: record has the cycle's time and reading (empty when the poll
    // brought none). Must not block or throw.
    virtual void AfterPoll(CycleRecord& record) = 0;
    // Once the worker's loop has ended; record has the end's time and no reading.
    virtual void WorkerEnded(CycleRecord& record) = 0;
};

// Adds an event to the cycle's record. Several events of one cycle share the record's one field,
// joined by "; " in the order they arose (the sent command's own event first).
void AppendEvent(CycleRecord& record, std::string_view event);

// The hook that the running worker calls, if any. A front end attaches one while a worker runs;
// the owner of the workers holds the slot, so that it outlives each worker.
class CycleHooks {
public:
    void Attach(std::shared_ptr<ICycleHook> hook);
    // Once it returns, the hook is not being called and will not be called again.
    void Detach(const ICycleHook* hook);

    // On the worker's thread.
    void AfterPoll(CycleRecord& record);
    void WorkerEnded(CycleRecord& record);

private:
    std::mutex mutex_; // held while the hook runs, so that a detach waits for its end
    std::shared_ptr<ICycleHook> hook_;
};
