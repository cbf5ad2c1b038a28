/*
 * Computes the expected figures independently of the panel and compares them with what the panel's
 * labels announce through accessibility: PanelFigure turns one label's accessible name into a
 * number, and ExpectFigures matches each named figure against the reference under a relative
 * tolerance.
 */
#include "StretchFigures.h"

#include <QAccessible>
#include <QLabel>
#include <QLocale>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

#include "ui/StretchPanel.h"

ExpectedFigures ComputeFigures(const std::vector<TimedReading>& readings) {
    ExpectedFigures e;
    e.readings = int(readings.size());
    if (readings.empty())
        return e;
    for (int c = 0; c < 3; ++c) {
        double sum = 0, squares = 0;
        e.min[c] = e.max[c] = readings.front().values[c];
        for (const TimedReading& r : readings) {
            e.min[c] = std::min(e.min[c], r.values[c]);
            e.max[c] = std::max(e.max[c], r.values[c]);
            sum += r.values[c];
            squares += r.values[c] * r.values[c];
        }
        // Population statistics, dividing by n: values 1 and 3 give mean 2, std 1, RMS √5 ≈ 2.236.
        e.mean[c] = sum / e.readings;
        e.rms[c] = std::sqrt(squares / e.readings);
        double deviations = 0;
        for (const TimedReading& r : readings)
            deviations += std::pow(r.values[c] - e.mean[c], 2);
        e.std[c] = std::sqrt(deviations / e.readings);
    }
    for (std::size_t i = 1; i < readings.size(); ++i) {
        const TimedReading &a = readings[i - 1], &b = readings[i];
        // A gap over 5 s is a break: nothing is added across it.
        if (b.second - a.second > 5)
            continue;
        const double hours = (b.second - a.second) / 3600.0;
        // Power is channel 2 and current channel 1: 10 W and 20 W two seconds apart add 15 × 2 /
        // 3600 ≈ 0.00833 Wh.
        e.energyWh += (a.values[2] + b.values[2]) / 2 * hours;
        e.chargeAh += (a.values[1] + b.values[1]) / 2 * hours;
    }
    return e;
}

double PanelFigure(const StretchPanel& panel, const char* name) {
    QLabel* label = panel.Figure(QString::fromLatin1(name));
    EXPECT_NE(label, nullptr) << name;
    if (!label)
        return NAN;
    const QString text = QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
    // Keeps the text after the full-width colon up to the first space, dropping the unit, and
    // parses it with the default QLocale, which WindowLocale sets.
    const QString value = text.section(QStringLiteral("："), 1).section(QLatin1Char(' '), 0, 0);
    bool ok = false;
    const double number = QLocale().toDouble(value, &ok);
    EXPECT_TRUE(ok) << name << ": " << text.toStdString();
    return number;
}

void ExpectFigures(const StretchPanel& panel, const ExpectedFigures& e) {
    const auto figure = [&panel](const std::string& name) {
        return PanelFigure(panel, name.c_str());
    };
    EXPECT_EQ(figure("readings"), e.readings);
    EXPECT_EQ(figure("events"), e.events);
    EXPECT_NEAR(figure("energy"), e.energyWh, 1e-6 * e.energyWh);
    EXPECT_NEAR(figure("charge"), e.chargeAh, 1e-6 * e.chargeAh);
    const char* const columns[] = {"voltage_V", "current_A", "power_W"};
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(columns[c]);
        const struct {
            const char* statistic;
            double value;
        } figures[] = {{"min", e.min[c]},
                       {"max", e.max[c]},
                       {"mean", e.mean[c]},
                       {"rms", e.rms[c]},
                       {"std", e.std[c]}};
        // The 1e-9 floor lets a figure expected at 0 differ slightly instead of needing an exact
        // match.
        for (const auto& f : figures)
            EXPECT_NEAR(figure(std::string(columns[c]) + '.' + f.statistic), f.value,
                        1e-6 * std::abs(f.value) + 1e-9)
                << f.statistic;
    }
}
