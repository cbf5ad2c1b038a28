/*
 * Maps the standard error codes to their texts and keeps each connection's bounded first-in,
 * first-out error queue. ErrorAnswer joins a code and its text into the SYST:ERR? reply.
 */
#include "scpi/ScpiError.h"

namespace scpi {

// Any code not listed, including other negative codes, reads "Execution error".
const char* ErrorText(int code) {
    switch (code) {
    case kNoError:
        return "No error";
    case kSyntaxError:
        return "Syntax error";
    case kDataTypeError:
        return "Data type error";
    case kParameterNotAllowed:
        return "Parameter not allowed";
    case kMissingParameter:
        return "Missing parameter";
    case kUndefinedHeader:
        return "Undefined header";
    case kSettingsConflict:
        return "Settings conflict";
    case kDataOutOfRange:
        return "Data out of range";
    case kDataStale:
        return "Data corrupt or stale";
    case kHardwareError:
        return "Hardware error";
    case kHardwareMissing:
        return "Hardware missing";
    case kQueueOverflow:
        return "Queue overflow";
    }
    return "Execution error";
}

std::string ErrorAnswer(int code) {
    return std::to_string(code) + ",\"" + ErrorText(code) + "\"";
}

void ErrorQueue::Push(int code) {
    // A full queue keeps its first fifteen errors and overwrites the newest with -350, so the 17th
    // push replaces the 16th error.
    if (codes_.size() < kCapacity) {
        codes_.push_back(code);
        return;
    }
    codes_.back() = kQueueOverflow;
}

int ErrorQueue::Pop() {
    if (codes_.empty())
        return kNoError;
    const int code = codes_.front();
    codes_.pop_front();
    return code;
}

} // namespace scpi
