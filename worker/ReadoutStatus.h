#pragma once
// What the read-outs say besides their texts: whether they follow the supply, the time of the last
// good reading when they do not, and what the sinks cannot do. The one place that words their tool
// tip; the worker and the connect tell it what happened, a front end shows what it says.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Platform.h"

// What a read-out shows of a value as the supply sent it: the number written by the program at
// the resolution the supply gave (at least two decimals, at most six), "." as the mark: "04.99"
// is shown "4.99", "1.2000E+01" "12.000". A text that is no number is shown trimmed.
std::string ReadoutText(const std::string& received);

class ReadoutStatus {
public:
    // A reading reached the read-outs at that time: they are live.
    void ReadingShown(const platform::LocalDateTime& at);
    // A poll brought no usable reading, or the worker ended: they are stale.
    void ReadingMissing();
    // The current problem of the running worker's sinks (empty: none), which replaces whatever
    // was said before, an earlier worker's included. True when it differs from that.
    bool SetSinkProblem(const std::string& problem);

    bool Live() const;
    std::string SinkProblem() const;
    // "Last updated HH:mm:ss" while stale (once there was a good reading), then the sinks' problem;
    // one item a line, empty when there is nothing to say.
    std::string Tip() const;

private:
    mutable std::mutex mutex_;
    bool live_ = true;
    std::optional<platform::LocalDateTime> lastGood_;
    std::string sinkProblem_;
};
