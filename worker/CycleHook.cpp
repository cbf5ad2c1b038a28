/*
 * CycleHooks holds at most one hook, behind a mutex that stays held during each call into it, so
 * Detach blocks until a running call ends. AppendEvent joins events with "; ".
 */
#include "worker/CycleHook.h"

void AppendEvent(CycleRecord& record, std::string_view event) {
    if (!record.event.empty())
        record.event += "; ";
    record.event += event;
}

void CycleHooks::Attach(std::shared_ptr<ICycleHook> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void CycleHooks::Detach(const ICycleHook* hook) {
    std::lock_guard lock(mutex_);
    // A detach whose pointer no longer matches leaves the newer hook attached.
    if (hook_.get() == hook)
        hook_.reset();
}

void CycleHooks::AfterPoll(CycleRecord& record) {
    std::lock_guard lock(mutex_);
    if (hook_)
        hook_->AfterPoll(record);
}

void CycleHooks::WorkerEnded(CycleRecord& record) {
    std::lock_guard lock(mutex_);
    if (hook_)
        hook_->WorkerEnded(record);
}
