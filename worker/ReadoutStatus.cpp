#include "worker/ReadoutStatus.h"

#include <cstdio>

namespace {

std::string ClockTime(const platform::LocalDateTime& at) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", at.hour % 100, at.minute % 100,
                  at.second % 100);
    return text;
}

} // namespace

void ReadoutStatus::ReadingShown(const platform::LocalDateTime& at) {
    std::lock_guard lock(mutex_);
    live_ = true;
    lastGood_ = at;
}

void ReadoutStatus::ReadingMissing() {
    std::lock_guard lock(mutex_);
    live_ = false;
}

bool ReadoutStatus::SetSinkProblem(const std::string& problem) {
    std::lock_guard lock(mutex_);
    if (problem == sinkProblem_)
        return false;
    sinkProblem_ = problem;
    return true;
}

bool ReadoutStatus::Live() const {
    std::lock_guard lock(mutex_);
    return live_;
}

std::string ReadoutStatus::SinkProblem() const {
    std::lock_guard lock(mutex_);
    return sinkProblem_;
}

std::string ReadoutStatus::Tip() const {
    std::lock_guard lock(mutex_);
    std::string tip;
    if (!live_ && lastGood_)
        tip = "最后更新 " + ClockTime(*lastGood_);
    if (!sinkProblem_.empty())
        tip += (tip.empty() ? "" : "\n") + sinkProblem_;
    return tip;
}
