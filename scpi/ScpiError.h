#pragma once
// The standard's error codes and texts, and one connection's error queue. The texts are part of
// the protocol (every SCPI client knows them in English), not sentences of the program.

#include <cstddef>
#include <deque>
#include <string>

namespace scpi {

enum ErrorCode : int {
    kNoError = 0,
    kSyntaxError = -102,
    kDataTypeError = -104,
    kParameterNotAllowed = -108,
    kMissingParameter = -109,
    kUndefinedHeader = -113,
    kSettingsConflict = -221,
    kDataOutOfRange = -222,
    kDataStale = -230,
    kHardwareError = -240,
    kHardwareMissing = -241,
    kQueueOverflow = -350,
};

// "Syntax error", "No error", ...
const char* ErrorText(int code);

// The answer of SYST:ERR?: -222,"Data out of range"
std::string ErrorAnswer(int code);

// First in, first out, as the standard wants: once full, the newest entry becomes -350, and what
// comes after is lost until the client reads.
class ErrorQueue {
public:
    static constexpr std::size_t kCapacity = 16;

    void Push(int code);
    // The oldest error, or 0 when none waits.
    int Pop();
    void Clear() { codes_.clear(); }
    std::size_t Size() const { return codes_.size(); }

private:
    std::deque<int> codes_;
};

} // namespace scpi
