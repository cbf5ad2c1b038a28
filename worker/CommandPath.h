#pragma once
// One command path for every setting, whoever asks for it (the window's buttons, a remote
// controller, a test sequence): the value is put on the supply's grid first and judged after,
// against the supply's ratings and the asker's ceilings, so that the value judged is the value
// that goes out. A memory's recall is a setting too: where the supply can tell what the memory
// holds, that is judged just before the recall goes out.

#include <optional>
#include <string>

#include "drivers/Command.h"
#include "drivers/Driver.h"
#include "worker/ReadingSink.h"
#include "worker/ubaseThread.h"

// What a setting is judged against; a limit left empty is not judged.
struct SettingFacts {
    double voltStep = 0.01; // the supply's grid
    double ampereStep = 0.01;
    std::optional<double> ratedVolts, ratedAmperes;     // the served channel's own
    std::optional<double> ceilingVolts, ceilingAmperes; // the asker's ([remote])
    bool singleMemory = false;                          // memory 1 is the only one
    bool memorySetpoints = false; // the driver tells what a memory holds before its recall
    bool outputSwitch = false;
    bool protectionLimits = false; // over-voltage / over-current thresholds can be set
};

// A channel's grid and ratings: its own where the connect took them (a rating it lacks, 0, is
// not its own), else the volts and amperes given; steps of 0.01 without a channel. Nothing else.
SettingFacts RatedFacts(const std::optional<drivers::ChannelRating>& channel,
                        std::optional<double> volts, std::optional<double> amperes);

// The supply's grid, ratings and what it has, as the connect took them (whole volts and amperes
// of 0 are none); no ceilings.
SettingFacts FactsOf(const SupplyIdentity& supply);

enum class SettingRefusal {
    None,
    Negative,
    AboveRated,
    AboveCeiling,
    NoSuchMemory,
    SingleMemory,
    MemoryUnknown, // a ceiling is set and the supply cannot tell what the memory holds
    NoOutputSwitch,
    NoProtectionLimits,
};

struct SettingVerdict {
    std::string line; // accepted: the line for the supply, carrying the value that goes out
    SettingRefusal refusal = SettingRefusal::None;
    std::string reason; // refused: why, as the operator reads it
    // Accepted: the value that goes out (volts, amperes, the memory, 1/0 for the output).
    double value = 0;
    // A recall judged only once the memory is read, just before it goes out.
    decltype(QueuedCommand::beforeSend) beforeSend{};

    bool Accepted() const { return refusal == SettingRefusal::None; }
};

// Rounds the value to the supply's step (decimal, half away from zero), then judges it: a setpoint
// against the rating and the ceiling, a recall by its number and, with a ceiling set, by what the
// memory holds; the output's switch by whether the supply has one; a protection threshold by
// whether the supply has them, and against the rating (a ceiling bounds what the output is set
// to, and a threshold never raises that). The line carries the rounded
// value with the step's decimals, at least two ("SOUR:VOLT 12.50", "SOUR:CURR 1.234").
SettingVerdict JudgeSetting(const drivers::SupplyCommand& command, const SettingFacts& facts);

// The accepted verdict as a line waiting for the supply, its check with it.
QueuedCommand QueuedSetting(const SettingVerdict& verdict, std::string origin,
                            std::function<void(const CommandOutcome&)> done = {});
