#pragma once
// A month of readings at 1 Hz as the recording writes it (2,592,000 rows, about 150 MB), made once
// per process in a temporary directory: the file the read-back benchmarks open.

#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include "record/CsvFormat.h"
#include "support/TestSupport.h"

inline constexpr long kMonthRows = 30L * 24 * 3600;

// A month from 2026-12-01 at 1 Hz: noise on 12 V and 1.2 A, a setpoint now and then, and a poll
// without a reading every thousandth cycle.
inline std::string WriteMonth(const std::string& path) {
    std::ofstream file(path, std::ios::binary);
    file << kRecordingHeader;
    std::mt19937 random(27);
    std::normal_distribution<double> noise(0, 0.005);
    std::string text;
    for (long n = 0; n < kMonthRows; ++n) {
        const long day = n / 86400, second = n % 86400;
        CycleRecord record{{2026, 12, int(1 + day), int(second / 3600), int(second / 60 % 60),
                            int(second % 60), 0, 480},
                           double(n + 1),
                           std::nullopt,
                           n % 3600 == 0 ? "SOUR:VOLT 12.00 -> OK" : ""};
        if (n % 1000 != 999) {
            const double volts = std::round((12 + noise(random)) * 1000) / 1000;
            const double amperes = std::round((1.2 + noise(random)) * 1000) / 1000;
            record.reading = Measurement{volts, amperes, std::round(volts * amperes * 1000) / 1000};
        }
        text += RecordingRow(record);
        if (text.size() > (1 << 20)) {
            file << text;
            text.clear();
        }
    }
    file << text;
    return path;
}

inline const std::string& MonthFile() {
    static const testsupport::TempDir dir;
    static const std::string path = WriteMonth(dir.Path() + "month.csv");
    return path;
}
