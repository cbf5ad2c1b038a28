/*
 * Runs one acquisition worker at a time on its own thread. Start joins the previous worker, gives
 * the new one the shared status, hooks and next sample base, and launches it. The thread's Ended
 * clears running_ and wakes WaitEnded. Join frees the worker and carries its last sample forward.
 */
#include "worker/WorkerOwner.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "worker/SupplyPlace.h"

WorkerOwner::~WorkerOwner() {
    RequestStop();
    if (thread_.joinable())
        thread_.join();
}

void WorkerOwner::Start(std::unique_ptr<TbaseThread> worker) {
    if (Running())
        throw std::logic_error("a worker is still running");
    // Join must come first: it stores the previous worker's last sample, which becomes this one's
    // base.
    Join();
    worker->SampleBase = lastSample_;
    worker->Status = &status_;
    worker->Hooks = &hooks_;
    worker_ = std::move(worker);
    TbaseThread* const started = worker_.get();
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    // Named before its thread runs, so the worker is always stored before it can end.
    started->Place->Running() = started;
    try {
        thread_ = std::thread([this, started] {
            started->Run();
            Ended(started);
        });
    } catch (const std::system_error& error) {
        // Run by hand, so running_ falls again and the place no longer names a worker that never
        // ran.
        Ended(started);
        worker_.reset();
        throw std::runtime_error(std::string("Thread creation error: ") + error.what());
    }
}

// Clears the place only while it still names this worker; a newer worker named there is kept.
void WorkerOwner::Ended(TbaseThread* worker) {
    // Cleared first, so that whoever learns of the end finds its place empty.
    worker->Place->Running().compare_exchange_strong(worker, nullptr);
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    ended_.notify_all();
}

void WorkerOwner::Wake() {
    if (worker_)
        worker_->Wake();
}

void WorkerOwner::RequestStop() {
    if (worker_)
        worker_->RequestStop();
}

bool WorkerOwner::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool WorkerOwner::WaitEnded(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [this] { return !running_; });
}

void WorkerOwner::Join() {
    if (thread_.joinable())
        thread_.join();
    if (!worker_)
        return;
    // Example: a worker with base 120 that counted 30 samples leaves 150, where the next worker's
    // points start.
    lastSample_ = worker_->SampleBase + worker_->SampleCount;
    worker_.reset();
}
