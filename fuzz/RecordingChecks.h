#pragma once
// What the recording reader's fuzz targets check of two readings of one text.

#include "review/RecordingData.h"

namespace fuzz {

// The same readings, gaps, events and lines left out, in the same order.
inline bool SameRows(const RecordingData& a, const RecordingData& b) {
    if (a.Size() != b.Size() || a.Gaps() != b.Gaps() || a.Events().size() != b.Events().size() ||
        a.SkippedCount() != b.SkippedCount())
        return false;
    for (std::size_t i = 0; i < a.Size(); ++i)
        for (const Channel channel : kChannels)
            if (a.TimeMs(i) != b.TimeMs(i) || a.Value(channel, i) != b.Value(channel, i))
                return false;
    for (std::size_t e = 0; e < a.Events().size(); ++e)
        if (a.Events()[e].text != b.Events()[e].text || a.Events()[e].line != b.Events()[e].line)
            return false;
    for (std::size_t s = 0; s < a.Skipped().size(); ++s)
        if (a.Skipped()[s].line != b.Skipped()[s].line)
            return false;
    return true;
}

} // namespace fuzz
