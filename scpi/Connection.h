#pragma once
// One client's conversation: the supply it has selected, its error queue and its settings still
// on their way. Each message gets one answer line (the answers of its queries joined by ";"), or
// none when it asked nothing.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "scpi/Instrument.h"
#include "scpi/ScpiError.h"
#include "scpi/ScpiParser.h"

namespace scpi {

// The answer of a query that could not be answered: the standard's "not a number".
inline constexpr const char* kNotANumber = "9.91E+37";
// How long *OPC? and *WAI wait for this connection's settings to reach the supply.
inline constexpr std::chrono::seconds kOperationLimit{5};

class Connection {
public:
    // instruments: the bench's supplies, the first first; the first is selected.
    Connection(std::vector<std::shared_ptr<IInstrument>> instruments, std::string client);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Carries out one message (without its LF); returns the answer line without LF, empty when
    // the message asked nothing.
    std::string Execute(std::string_view message);

    // An error met outside any command (a line too long): into the queue.
    void Fail(int code);

private:
    // Shared with the settings on their way, whose outcome may come after the connection ends.
    struct Pending {
        std::mutex mutex;
        std::condition_variable settled;
        ErrorQueue errors;
        int waiting = 0;
    };

    // The answer of a query, or nothing for a command; errors go to the queue.
    std::optional<std::string> Run(const Command& command);
    std::optional<std::string> RunCommon(const Command& command);
    std::optional<std::string> RunSetpoint(const Command& command,
                                           drivers::SupplyCommand::Kind kind);
    std::optional<std::string> RunProtection(const Command& command, const char* level);
    std::optional<std::string> RunMeasure(CommandId id);
    std::optional<std::string> RunOutput(const Command& command);
    std::optional<std::string> RunState(CommandId id);
    std::optional<std::string> RunInstrument(const Command& command);

    // The error pushed; a command has no answer.
    std::optional<std::string> Refused(int code);
    // The error pushed, and the answer a query gets instead of a value.
    std::optional<std::string> Failed(int code);
    std::optional<std::string> Setting(const Command& command, std::string level,
                                       std::string payload);
    void WaitSettled();
    IInstrument& Selected() { return *instruments_[selected_]; }

    const std::vector<std::shared_ptr<IInstrument>> instruments_;
    const std::string client_;
    std::size_t selected_ = 0;
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

} // namespace scpi
