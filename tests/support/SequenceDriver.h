#pragma once
// A sequence's cycles without a thread or a port: a bench supply with a resistive load, and a
// driver that runs each cycle as the worker does (at most one queued line sent, then the poll,
// then the hook) at times the test chooses.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "worker/CycleHook.h"
#include "worker/SupplySession.h"
#include "worker/ubaseThread.h"

namespace seqtest {

// Setpoints, an output switch and a load of loadOhms: the current follows the voltage up to the
// current setpoint.
struct BenchSupply {
    double volts = 0, currentLimit = 5, loadOhms = 10;
    bool output = true; // off: nothing reaches the load
    // A fault on the bench: the current reads this, whatever the voltage.
    std::optional<double> forcedAmperes;

    void Apply(const std::string& line) {
        const auto value = [&line] { return std::stod(line.substr(line.find(' ') + 1)); };
        if (line.rfind("SOUR:VOLT ", 0) == 0)
            volts = value();
        else if (line.rfind("SOUR:CURR ", 0) == 0)
            currentLimit = value();
        else if (line == "OUTP ON" || line == "OUTP OFF")
            output = line == "OUTP ON";
    }
    Measurement Read() const {
        if (!output)
            return {0, 0, 0};
        const double amperes = forcedAmperes.value_or(std::min(volts / loadOhms, currentLimit));
        const double shown = forcedAmperes ? volts : std::min(volts, amperes * loadOhms);
        return {shown, amperes, shown * amperes};
    }
};

// The local time seconds after 2026-12-01 00:00:00 +08:00 (within the month).
inline platform::LocalDateTime TimeAt(double seconds) {
    const auto ms = static_cast<long long>(std::llround(seconds * 1000));
    platform::LocalDateTime time{2026, 12, 1, 0, 0, 0, 0, 480};
    time.millisecond = static_cast<int>(ms % 1000);
    time.second = static_cast<int>(ms / 1000 % 60);
    time.minute = static_cast<int>(ms / 60000 % 60);
    time.hour = static_cast<int>(ms / 3600000 % 24);
    time.day = 1 + static_cast<int>(ms / 86400000);
    return time;
}

struct Sent {
    double t;
    std::string line;
};

class CycleDriver {
public:
    // Sends what waits for the session's supply, as the worker does.
    CycleDriver(ICycleHook& hook, SupplySession& session) : hook_(hook), session_(session) {}

    // One cycle at t seconds; answered: the supply replies to the poll.
    CycleRecord Cycle(double t, bool answered = true) {
        CycleRecord record;
        record.time = TimeAt(t);
        if (std::optional<QueuedCommand> command = session_.TakeNext()) {
            supply.Apply(command->line);
            wire.push_back({t, command->line});
            record.event = CommandEvent(*command, "");
            if (command->done)
                command->done(CommandOutcome{true, "", {}});
        }
        if (answered)
            record.reading = supply.Read();
        hook_.AfterPoll(record);
        records.push_back(record);
        return record;
    }

    // Cycles every interval seconds from `from` while the condition holds, at most `limit` of them.
    template <class Condition>
    void CycleWhile(double& t, double interval, Condition condition, int limit = 1000000) {
        for (int i = 0; i < limit && condition(); ++i, t += interval)
            Cycle(t);
    }

    // The lines sent, in order.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const Sent& sent : wire)
            lines.push_back(sent.line);
        return lines;
    }

    BenchSupply supply;
    std::vector<Sent> wire;
    std::vector<CycleRecord> records;

private:
    ICycleHook& hook_;
    SupplySession& session_;
};

} // namespace seqtest
