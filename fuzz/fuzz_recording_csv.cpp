// The recording parser on any bytes: fed whole or in two pieces cut anywhere, it keeps the same
// rows and names the same lines; kept readings are finite and in time order, skipped lines are
// lines the text has, and the statistics of all readings are consistent.

#include <algorithm>
#include <cmath>

#include "fuzz/FuzzSupport.h"
#include "fuzz/RecordingChecks.h"
#include "review/RecordingReader.h"

namespace {

std::unique_ptr<RecordingData> Parse(std::string_view text, std::size_t cut) {
    RecordingParser parser;
    parser.Feed(text.substr(0, cut));
    parser.Feed(text.substr(cut));
    parser.Finish();
    return parser.Take();
}

void CheckStatistics(const RecordingData& data) {
    double largest = 0;
    for (std::size_t i = 0; i < data.Size(); ++i)
        for (const Channel channel : kChannels)
            largest = std::max(largest, std::abs(data.Value(channel, i)));
    // Squares of larger values overflow; the figures are then infinite, as they would be by hand.
    if (data.Size() == 0 || largest > 1e150)
        return;
    const StretchStatistics statistics = data.Statistics(0, data.Size());
    fuzz::Check(statistics.readings == data.Size(), "the whole file's readings miscounted");
    for (const Channel channel : kChannels) {
        const ChannelStatistics& c = statistics.Of(channel);
        const double slack = 1e-9 * std::max(1.0, largest);
        fuzz::Check(c.min <= c.max, "minimum above maximum");
        fuzz::Check(c.mean >= c.min - slack && c.mean <= c.max + slack, "mean outside min..max");
        fuzz::Check(c.std >= 0 && c.rms >= 0, "a negative spread or RMS");
        fuzz::Check(c.rms + slack >= std::abs(c.mean), "RMS below the mean's size");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::AsText(data, size);
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    const std::unique_ptr<RecordingData> whole = Parse(text, text.size());
    const std::unique_ptr<RecordingData> pieces = Parse(text, cut);
    fuzz::Check(fuzz::SameRows(*whole, *pieces), "two pieces read otherwise than the whole text");

    const auto lines = std::size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    std::size_t lastLine = 0;
    for (const SkippedLine& skipped : whole->Skipped()) {
        fuzz::Check(skipped.line > lastLine && skipped.line <= lines,
                    "a skipped line the text does not have, or out of order");
        fuzz::Check(!skipped.reason.empty(), "a skipped line without a reason");
        lastLine = skipped.line;
    }
    for (std::size_t i = 0; i < whole->Size(); ++i) {
        fuzz::Check(i == 0 || whole->TimeMs(i) >= whole->TimeMs(i - 1), "readings out of order");
        for (const Channel channel : kChannels)
            fuzz::Check(std::isfinite(whole->Value(channel, i)), "a value that is no number");
    }
    CheckStatistics(*whole);
    return 0;
}
