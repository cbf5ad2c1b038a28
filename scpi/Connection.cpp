/*
 * Carries out the parsed commands of one client message against the selected supply, gathering
 * query answers into one line and pushing every error into the connection's queue. Execute passes
 * each parsed unit to Run, which dispatches by command id to a Run* handler; a query returns a
 * string and a command returns nothing. Setting sends a setting to the instrument and counts it as
 * waiting in the shared Pending state until the instrument's callback settles it, so *OPC? and
 * *WAI can wait for it. The Pending mutex guards both the queue and that count, because callbacks
 * arrive on other threads.
 */
#include "scpi/Connection.h"

#include <algorithm>

namespace scpi {

namespace {

using Kind = drivers::SupplyCommand::Kind;

// The version of the standard this server follows.
const char* const kScpiVersion = "1999.0";

// Doubles each embedded quote, so a name Bench "A" becomes "Bench ""A""" as SCPI string data.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A field of *IDN?, where a comma would split the answer.
std::string IdentityField(std::string text) {
    // Commas and semicolons would split the answer or the message, so they become blanks; an empty
    // field becomes "0", keeping exactly four fields.
    std::replace(text.begin(), text.end(), ',', ' ');
    std::replace(text.begin(), text.end(), ';', ' ');
    return text.empty() ? "0" : text;
}

// The range MAX and MIN stand for: 0 up to the channel's own rating when that is positive, else
// the supply's rated value. For example, rated 30 V with a channel rating of 0 gives 0 to 30.
std::optional<NumberBounds> BoundsOf(const std::optional<SupplyIdentity>& identity, Kind kind) {
    if (!identity)
        return std::nullopt;
    const bool volts = kind == Kind::Voltage;
    double max = volts ? identity->ratedVoltage : identity->ratedCurrent;
    if (identity->channelRating) {
        const double own =
            volts ? identity->channelRating->maxVolts : identity->channelRating->maxAmperes;
        if (own > 0)
            max = own;
    }
    return NumberBounds{0, max};
}

// Takes a pointer to a bool member of Capabilities, so one helper tests any capability; false when
// the identity or its capability set is absent.
bool Has(const std::optional<SupplyIdentity>& identity, bool drivers::Capabilities::*what) {
    return identity && identity->has && (*identity->has).*what;
}

} // namespace

Connection::Connection(std::vector<std::shared_ptr<IInstrument>> instruments, std::string client)
    : instruments_(std::move(instruments)), client_(std::move(client)) {}

std::string Connection::Execute(std::string_view message) {
    std::string answer;
    bool answered = false;
    // ParseMessage stops after its first failing unit, so the break pushes that one error;
    // commands before it have already run, and their answers are still returned.
    for (const ParsedUnit& unit : ParseMessage(message)) {
        if (!unit.command) {
            Fail(unit.error);
            break;
        }
        if (const std::optional<std::string> result = Run(*unit.command)) {
            // The separator goes only between answers, so "VOLT?;CURR?" gives "5;1", and a command
            // among them adds nothing.
            answer += (answered ? ";" : "") + *result;
            answered = true;
        }
    }
    return answer;
}

void Connection::Fail(int code) {
    // Locked because setting callbacks push into the same queue from other threads.
    std::lock_guard lock(pending_->mutex);
    pending_->errors.Push(code);
}

std::optional<std::string> Connection::Refused(int code) {
    Fail(code);
    return std::nullopt;
}

// Each failed query still contributes a value to the answer line, the standard's not-a-number.
std::optional<std::string> Connection::Failed(int code) {
    Fail(code);
    return std::string(kNotANumber);
}

std::optional<std::string> Connection::Run(const Command& command) {
    switch (command.id) {
    case CommandId::Voltage:
        return RunSetpoint(command, Kind::Voltage);
    case CommandId::Current:
        return RunSetpoint(command, Kind::Current);
    case CommandId::VoltageProtection:
        return RunProtection(command, "ovp");
    case CommandId::CurrentProtection:
        return RunProtection(command, "ocp");
    case CommandId::MeasureVoltage:
    case CommandId::MeasureCurrent:
    case CommandId::MeasurePower:
        // Measurements, mode, trip state and version exist only as queries; the command form is an
        // undefined header.
        if (!command.query)
            return Refused(kUndefinedHeader);
        return RunMeasure(command.id);
    case CommandId::Output:
        return RunOutput(command);
    case CommandId::OutputMode:
    case CommandId::OutputTrip:
        if (!command.query)
            return Refused(kUndefinedHeader);
        return RunState(command.id);
    case CommandId::InstrumentSelect:
    case CommandId::InstrumentNumber:
    case CommandId::InstrumentCatalog:
        return RunInstrument(command);
    case CommandId::SystemError: {
        if (!command.query)
            return Refused(kUndefinedHeader);
        std::lock_guard lock(pending_->mutex);
        return ErrorAnswer(pending_->errors.Pop());
    }
    case CommandId::SystemVersion:
        if (!command.query)
            return Refused(kUndefinedHeader);
        return std::string(kScpiVersion);
    default:
        return RunCommon(command);
    }
}

std::optional<std::string> Connection::RunCommon(const Command& command) {
    const bool query = command.query;
    switch (command.id) {
    case CommandId::Identify: {
        if (!query)
            return Refused(kUndefinedHeader);
        const std::optional<SupplyIdentity> supply = Selected().Identity();
        if (!supply)
            return Failed(kHardwareError);
        return IdentityField(supply->maker) + "," + IdentityField(supply->model) + "," +
               IdentityField(supply->serialNumber) + "," + IdentityField(supply->version);
    }
    case CommandId::ClearStatus: {
        std::lock_guard lock(pending_->mutex);
        // Only the queue is cleared; settings still on their way keep their count and may push
        // errors afterwards.
        pending_->errors.Clear();
        return std::nullopt;
    }
    case CommandId::OperationComplete:
    case CommandId::Wait:
        // Waits at most kOperationLimit; after a timeout *OPC? still answers "1" and no error is
        // pushed.
        WaitSettled();
        if (query && command.id == CommandId::OperationComplete)
            return std::string("1");
        return std::nullopt;
    case CommandId::Reset:
        // A reset would switch off what a running unit depends on: never done from afar.
        Fail(kSettingsConflict);
        return std::nullopt;
    case CommandId::Recall: {
        // No parameter is -109, more than one -108; the memory number reaches the instrument as a
        // "preset" setting.
        if (query || command.parameters.size() != 1)
            return Refused(command.parameters.empty() ? kMissingParameter : kParameterNotAllowed);
        const std::optional<double> memory = NumberOf(command.parameters.front());
        if (!memory)
            return Refused(kDataTypeError);
        return Setting(command, "preset", WireNumber(*memory));
    }
    default:
        return Refused(kUndefinedHeader);
    }
}

std::optional<std::string> Connection::RunSetpoint(const Command& command, Kind kind) {
    const std::optional<SupplyIdentity> supply = Selected().Identity();
    const std::optional<NumberBounds> bounds = BoundsOf(supply, kind);
    if (command.query) {
        if (command.parameters.size() > 1)
            return Failed(kParameterNotAllowed);
        // MAX or MIN as a query parameter answers the bound itself; without an identity there are
        // no bounds, so -240.
        if (command.parameters.size() == 1) {
            const std::optional<bool> maximum = IsMaximum(command.parameters.front());
            if (!maximum)
                return Failed(kDataTypeError);
            if (!bounds)
                return Failed(kHardwareError);
            return WireNumber(*maximum ? bounds->max : bounds->min);
        }
        if (!supply)
            return Failed(kHardwareError);
        // Without a parameter the answer is the setpoint last sent, and an unknown one is -230.
        const std::optional<double> setpoint = Selected().Setpoint(kind);
        if (!setpoint)
            return Failed(kDataStale);
        return WireNumber(*setpoint);
    }
    if (command.parameters.size() != 1)
        return Refused(command.parameters.empty() ? kMissingParameter : kParameterNotAllowed);
    const Parameter& parameter = command.parameters.front();
    // IsMaximum has a value for MIN as well as MAX, so either keyword without bounds is -240
    // rather than the -104 NumberOf would give. The range is not checked here; the instrument's
    // Set judges it.
    if (IsMaximum(parameter) && !bounds)
        return Refused(kHardwareError);
    const std::optional<double> value = NumberOf(parameter, bounds);
    if (!value)
        return Refused(kDataTypeError);
    return Setting(command, kind == Kind::Voltage ? "voltage" : "current", WireNumber(*value));
}

std::optional<std::string> Connection::RunProtection(const Command& command, const char* level) {
    if (command.query) {
        // No threshold is read back from any family yet.
        return Failed(kHardwareMissing);
    }
    if (command.parameters.size() != 1)
        return Refused(command.parameters.empty() ? kMissingParameter : kParameterNotAllowed);
    const std::optional<double> value = NumberOf(command.parameters.front());
    if (!value)
        return Refused(kDataTypeError);
    return Setting(command, level, WireNumber(*value));
}

std::optional<std::string> Connection::RunMeasure(CommandId id) {
    // Checked before Reading, which may wait about one poll interval.
    if (!Selected().Identity())
        return Failed(kHardwareError);
    const std::optional<InstrumentReading> reading = Selected().Reading();
    if (!reading)
        return Failed(kHardwareError);
    const Measurement& values = reading->values;
    if (id == CommandId::MeasureVoltage)
        return WireNumber(values.volts);
    if (id == CommandId::MeasureCurrent)
        return WireNumber(values.amperes);
    return WireNumber(values.watts);
}

std::optional<std::string> Connection::RunOutput(const Command& command) {
    if (!command.query) {
        if (command.parameters.size() != 1)
            return Refused(command.parameters.empty() ? kMissingParameter : kParameterNotAllowed);
        const std::optional<bool> on = BooleanOf(command.parameters.front());
        if (!on)
            return Refused(kDataTypeError);
        return Setting(command, "output", *on ? "true" : "false");
    }
    const std::optional<SupplyIdentity> supply = Selected().Identity();
    if (!supply)
        return Failed(kHardwareError);
    // Supplies that do not report output state get -241; a reading without it gets -240.
    if (!Has(supply, &drivers::Capabilities::outputState))
        return Failed(kHardwareMissing);
    const std::optional<InstrumentReading> reading = Selected().Reading();
    if (!reading || !reading->state.outputOn)
        return Failed(kHardwareError);
    return std::string(*reading->state.outputOn ? "1" : "0");
}

std::optional<std::string> Connection::RunState(CommandId id) {
    const std::optional<SupplyIdentity> supply = Selected().Identity();
    if (!supply)
        return Failed(kHardwareError);
    const bool mode = id == CommandId::OutputMode;
    if (!Has(supply, mode ? &drivers::Capabilities::regulationMode
                          : &drivers::Capabilities::protectionState))
        return Failed(kHardwareMissing);
    const std::optional<InstrumentReading> reading = Selected().Reading();
    if (!reading)
        return Failed(kHardwareError);
    // The protection counts as tripped when the reading lists any tripped protection.
    if (!mode)
        return std::string(reading->state.tripped.empty() ? "0" : "1");
    const std::string text = RegulationText(reading->state.mode);
    if (text.empty())
        return Failed(kHardwareError);
    return text;
}

std::optional<std::string> Connection::RunInstrument(const Command& command) {
    if (command.id == CommandId::InstrumentCatalog) {
        if (!command.query)
            return Refused(kUndefinedHeader);
        std::string list;
        // Every instrument in order, quoted and comma-separated, as "A","B".
        for (const auto& instrument : instruments_)
            list += (list.empty() ? "" : ",") + Quoted(instrument->Name());
        return list;
    }
    const bool byNumber = command.id == CommandId::InstrumentNumber;
    // NSEL? is one-based: the first instrument answers 1.
    if (command.query)
        return byNumber ? std::to_string(selected_ + 1) : Quoted(Selected().Name());
    if (command.parameters.size() != 1)
        return Refused(command.parameters.empty() ? kMissingParameter : kParameterNotAllowed);
    const Parameter& parameter = command.parameters.front();
    if (byNumber) {
        const std::optional<double> number = NumberOf(parameter);
        // The number must be whole: 2 and 2.0 select the second instrument, 2.5 is -104, and 0 or
        // more than the count is -222.
        if (!number || *number != static_cast<double>(static_cast<long long>(*number)))
            return Refused(kDataTypeError);
        if (*number < 1 || *number > double(instruments_.size()))
            return Refused(kDataOutOfRange);
        selected_ = std::size_t(*number) - 1;
        return std::nullopt;
    }
    // The name must match exactly, case included, quoted or not; the selection holds for later
    // messages of this connection.
    const auto found = std::find_if(instruments_.begin(), instruments_.end(),
                                    [&](const auto& one) { return one->Name() == parameter.text; });
    if (found == instruments_.end())
        return Refused(kDataOutOfRange);
    selected_ = std::size_t(found - instruments_.begin());
    return std::nullopt;
}

std::optional<std::string> Connection::Setting(const Command& command, std::string level,
                                               std::string payload) {
    {
        // Counted before Set because the callback may run on another thread before Set returns;
        // counting afterwards could let waiting reach zero early or go below it.
        std::lock_guard lock(pending_->mutex);
        ++pending_->waiting;
    }
    // The callback holds only a weak pointer, so an outcome that arrives after the connection is
    // gone is dropped.
    std::weak_ptr<Pending> weak = pending_;
    const auto settle = [weak](int error) {
        const std::shared_ptr<Pending> pending = weak.lock();
        if (!pending)
            return;
        std::lock_guard lock(pending->mutex);
        if (error != kNoError)
            pending->errors.Push(error);
        --pending->waiting;
        pending->settled.notify_all();
    };
    const int refused =
        Selected().Set({std::move(level), std::move(payload), command.text, client_}, settle);
    // A refused setting gets no callback, so settle runs here to queue the refusal and undo the
    // count.
    if (refused != kNoError)
        settle(refused);
    return std::nullopt;
}

void Connection::WaitSettled() {
    std::unique_lock lock(pending_->mutex);
    // The predicate also covers settings that settled before the wait began.
    pending_->settled.wait_for(lock, kOperationLimit, [this] { return pending_->waiting == 0; });
}

} // namespace scpi
