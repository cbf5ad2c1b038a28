// The recording parser on long texts that no file of libFuzzer's size reaches: the input's first
// line once, then the rest of it repeated up to four times the longest record, fed in pieces of a
// size the input chooses. However the text goes on (a row of empty fields, a line that never
// ends, NUL bytes, a quote that never closes), the parser holds back less than one record after
// every piece, reads the pieces as it reads the whole text, and names only lines the text has.

#include <algorithm>

#include "fuzz/FuzzSupport.h"
#include "fuzz/RecordingChecks.h"
#include "review/RecordingReader.h"

namespace {

struct Recipe {
    std::string text;
    std::size_t piece = 4096;
};

// Byte 0: the text's length in KiB, less one; byte 1: the piece's length beyond 4 KiB (a file is
// read in pieces of 1 MiB: a record still coming is looked at again once a piece); then the text's
// first line and what is repeated after it.
Recipe Expand(const uint8_t* data, size_t size) {
    Recipe recipe;
    if (size < 3)
        return recipe;
    const std::size_t length = (std::size_t(data[0]) + 1) * 1024;
    recipe.piece = 4096 + std::size_t(data[1]) * 1031;
    const std::string input = fuzz::AsText(data + 2, size - 2);
    const std::size_t lineEnd = std::min(input.find('\n'), input.size() - 1) + 1;
    recipe.text = input.substr(0, lineEnd);
    const std::string body = input.substr(lineEnd);
    while (!body.empty() && recipe.text.size() < length)
        recipe.text += body;
    return recipe;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Recipe recipe = Expand(data, size);
    const std::string_view text = recipe.text;

    RecordingParser pieces;
    for (std::size_t at = 0; at < text.size(); at += recipe.piece) {
        pieces.Feed(text.substr(at, recipe.piece));
        fuzz::Check(pieces.Buffered() < kMaxCsvRecordBytes, "more than one record held back");
    }
    pieces.Finish();
    RecordingParser whole;
    whole.Feed(text);
    whole.Finish();
    fuzz::Check(whole.Refusal() == pieces.Refusal(), "pieces refused otherwise than the whole");
    fuzz::Check(fuzz::SameRows(whole.Data(), pieces.Data()),
                "pieces read otherwise than the whole text");

    const auto lines = std::size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const SkippedLine& skipped : whole.Data().Skipped())
        fuzz::Check(skipped.line >= 1 && skipped.line <= lines, "a skipped line the text lacks");
    return 0;
}
