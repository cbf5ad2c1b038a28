/*
 * Formats raw readings for the read-outs and keeps their status under one mutex. ReadingShown and
 * ReadingMissing switch live_ and stamp the last good time. SetSinkProblem replaces the sink
 * problem, and Tip combines both into the tool tip.
 */
#include "worker/ReadoutStatus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/Decimal.h"
#include "common/Errors.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "protocol/Protocol.h"

namespace {

constexpr int kMinReadoutDecimals = 2;
constexpr int kMaxReadoutDecimals = 6;

// The decimals the number's text resolves: its fraction's digits less its exponent.
int ResolvedDecimals(const std::string& number) {
    const std::size_t mark = number.find('.');
    const std::size_t exponent = number.find_first_of("Ee");
    int decimals = 0;
    if (mark != std::string::npos)
        decimals = int(std::min(exponent, number.size()) - mark - 1);
    if (exponent != std::string::npos)
        decimals -= std::atoi(number.c_str() + exponent + 1);
    return std::clamp(decimals, kMinReadoutDecimals, kMaxReadoutDecimals);
}

std::string ClockTime(const platform::LocalDateTime& at) {
    char text[16];
    // Taking each field modulo 100 keeps it at two digits, so the text fits the 16-byte buffer.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", at.hour % 100, at.minute % 100,
                  at.second % 100);
    return text;
}

} // namespace

std::string ReadoutText(const std::string& received) {
    const std::string text = TrimControl(received);
    try {
        // Text that MeasurementToDouble rejects with EConvertError is shown as trimmed.
        return FixedText(MeasurementToDouble(text), ResolvedDecimals(text));
    } catch (const EConvertError&) {
        return text;
    }
}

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
    // An unchanged problem returns false, so the caller can skip showing it again.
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
    // Before the first good reading, lastGood_ is empty and no time is shown. live_ starts true.
    if (!live_ && lastGood_)
        tip = Text(TextId::LastUpdated, {ClockTime(*lastGood_)});
    if (!sinkProblem_.empty())
        tip += (tip.empty() ? "" : "\n") + sinkProblem_;
    return tip;
}
