#pragma once
// The figures of a stretch of readings as a test computes them on its own, and the check of a
// figures panel against them.

#include <array>
#include <vector>

class StretchPanel;

struct TimedReading {
    int second;
    std::array<double, 3> values; // voltage, current, power
};

struct ExpectedFigures {
    int readings = 0;
    std::array<double, 3> min{}, max{}, mean{}, rms{}, std{};
    double energyWh = 0, chargeAh = 0;
    int events = 0; // counted by the caller
};

// Each channel's minimum, maximum, mean, RMS and standard deviation; energy and charge by
// trapezoids between consecutive readings at most 5 s apart.
ExpectedFigures ComputeFigures(const std::vector<TimedReading>& readings);

// The figure as its accessible name reads it: "电压 平均值：12.5 V" gives 12.5.
double PanelFigure(const StretchPanel& panel, const char* name);

// The panel's readings, events, energy, charge and every channel's statistics against e.
void ExpectFigures(const StretchPanel& panel, const ExpectedFigures& e);
