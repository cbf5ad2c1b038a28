/*
 * Counts texts in strings and in the daily log files. LogText gathers every file under appDir/Log
 * whose name ends in "__<channel>.log", and LogCount counts in that text with CountOf.
 */
#include "support/LogCount.h"

#include <filesystem>

#include "common/TextUtil.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace testsupport {

std::size_t CountOf(const std::string& haystack, const std::string& text) {
    std::size_t count = 0;
    // The search resumes after the end of each match, so "aa" in "aaaa" counts 2, not 3.
    for (std::size_t at = haystack.find(text); at != std::string::npos;
         at = haystack.find(text, at + text.size()))
        ++count;
    return count;
}

std::string LogText(const std::string& appDir, const std::string& channel) {
    std::string text;
    const std::string suffix = "__" + channel + ".log";
    // With the error_code overload, a missing Log directory yields no entries and an empty text
    // instead of an exception.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(platform::FilePath(appDir + "Log"), ec)) {
        // The channel's lines are in the day's file whatever the case of its name.
        const std::string name = platform::Utf8Path(entry.path().filename());
        // The size test keeps name.size() - suffix.size() from wrapping for names shorter than the
        // suffix.
        if (entry.is_regular_file() && name.size() >= suffix.size() &&
            SameIgnoringCase(std::string_view(name).substr(name.size() - suffix.size()), suffix))
            text += testsupport::ReadFile(platform::Utf8Path(entry.path()));
    }
    return text;
}

std::size_t LogCount(const std::string& appDir, const std::string& channel,
                     const std::string& text) {
    return CountOf(LogText(appDir, channel), text);
}

} // namespace testsupport
