#pragma once
// How a reply ends for a family whose replies are not LF-ended lines: fixed width, a terminator
// of its own, or a pause on the line (a frame that the sender ends by falling silent).

#include <chrono>
#include <cstddef>
#include <string>

struct ReplyFrame {
    std::size_t bytes = 0;              // whole at this many bytes (0: no count)
    std::string terminator;             // whole once the reply ends with it (empty: none)
    std::chrono::milliseconds quiet{0}; // whole when nothing came for this long after a byte did

    // A frame with no end at all is a request that gets no reply (a family's setting).
    bool AwaitsReply() const { return bytes > 0 || !terminator.empty() || quiet.count() > 0; }

    // Whole by count or terminator; the pause is the reader's to see.
    bool WholeIn(const std::string& received) const {
        if (bytes > 0 && received.size() >= bytes)
            return true;
        return !terminator.empty() && received.size() >= terminator.size() &&
               received.compare(received.size() - terminator.size(), terminator.size(),
                                terminator) == 0;
    }
};
