#pragma once
// The recording tests' supply, times and file fixture, shared by the tests of every system and
// those that need POSIX.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "record/CsvRecordingSink.h"
#include "support/TestSupport.h"

namespace coretest {

inline const platform::LocalDateTime kStarted{2026, 12, 11, 14, 3, 27, 0, 480};

inline platform::LocalDateTime At(int second, int millisecond, int offsetMinutes = 480) {
    return {2026, 12, 11, 14, 3, second, millisecond, offsetMinutes};
}

inline const SupplyIdentity kSupply{"COM9", 115200, "PSU3005", "SN0042", "V1.2", 30, 5};

// A SCPI supply on channel 2 that reports its output: its recordings have the state columns.
inline SupplyIdentity ScpiSupply() {
    SupplyIdentity supply{"COM9", 115200, "E3631", "SN7", "1.0", 25, 1};
    supply.driver = "scpi";
    supply.maker = "ACME";
    supply.channel = 2;
    supply.has = drivers::Capabilities{};
    supply.has->outputSwitch = supply.has->outputState = true;
    return supply;
}

class RecordingFiles : public ::testing::Test {
protected:
    // A worker's recording: Begin, the records, End.
    std::string Record(const std::vector<CycleRecord>& records,
                       const SupplyIdentity& supply = kSupply) {
        CsvRecordingSink sink(dir.Path());
        sink.Begin(supply, kStarted);
        for (const CycleRecord& record : records)
            sink.Record(record);
        sink.End();
        EXPECT_TRUE(sink.Writer()->WaitDone(std::chrono::seconds(10)));
        EXPECT_EQ(sink.Problem(), "");
        return sink.Path();
    }

    testsupport::TempDir dir;
};

} // namespace coretest
