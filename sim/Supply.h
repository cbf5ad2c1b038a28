#pragma once
// The simulated supply: ratings from the model text, setpoints, presets, a resistive load.

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace sim {

struct Rating {
    int volts = 0;
    int amperes = 0;
    bool singlePreset = false;
};

// Three skipped characters, one or more digits of volts, two digits of amperes, a final mark.
std::optional<Rating> ParseModel(const std::string& model);

struct Reading {
    double volts = 0;
    double amperes = 0;
    double watts = 0;
    bool overRange = false; // the --overrange-every fault: volts far beyond the rating
};

class Supply {
public:
    // model must satisfy ParseModel.
    Supply(const std::string& model, double loadOhms, double noise, std::uint32_t seed);

    const std::string& model() const { return model_; }
    void SetVoltage(double volts);
    void SetCurrent(double amperes);
    // Recalls preset 1..3; false (nothing changes) when the model does not offer it.
    bool ApplyPreset(int number);
    // Switches the output; a supply without a switch keeps it on.
    void SetOutput(bool on) { outputOn_ = on; }
    bool OutputOn() const { return outputOn_; }
    double VoltageSet() const { return voltageSet_; }
    double CurrentSet() const { return currentSet_; }
    // The load draws the current limit before the voltage is reached.
    bool ConstantCurrent() const { return currentSet_ * loadOhms_ < voltageSet_; }
    int RatedVolts() const { return rating_.volts; }
    int RatedAmperes() const { return rating_.amperes; }
    // From now on every Nth measurement reads twice the rated voltage, whether the output is on
    // or not, as a meter fault would (0: never).
    void SetOverRangeEvery(int n) { overRangeEvery_ = n; }
    // The output into the load, constant voltage or constant current, plus noise; nothing while
    // the output is off.
    Reading Measure();

private:
    struct Preset {
        double volts;
        double amperes;
    };
    static constexpr std::array<Preset, 3> kPresets = {{{5, 1}, {12, 2}, {24, 3}}};

    std::string model_;
    Rating rating_;
    double loadOhms_;
    double noise_;
    std::mt19937 random_;
    double voltageSet_ = 0;
    double currentSet_ = 0;
    bool outputOn_ = true;
    int overRangeEvery_ = 0;
    long measurements_ = 0;
};

} // namespace sim
