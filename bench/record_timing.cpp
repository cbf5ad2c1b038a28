// One recorded row on the worker's thread while the recording's own thread writes and syncs the
// file, with no benchmark library, so that the same figure is taken under Wine, where a sync and
// a write on one handle wait for each other. Rows come every millisecond and the file is synced
// every 10 ms by default (the program: 2000 ms), so that many rows meet a sync under way; a sync
// interval of 0 never syncs during the run, the row's cost alone. Prints the median, the 99th
// percentile and the largest time of one Record call.
//   record_timing [rows, default 3000] [sync interval in ms, default 10]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "record/CsvRecordingSink.h"
#include "support/TestSupport.h"

int main(int argc, char* argv[]) {
    const int rows = argc > 1 ? std::max(1, std::stoi(argv[1])) : 3000;
    const int syncMs = argc > 2 ? std::max(0, std::stoi(argv[2])) : 10;
    const auto syncEvery = syncMs == 0 ? std::chrono::milliseconds(std::chrono::hours(1))
                                       : std::chrono::milliseconds(syncMs);
    testsupport::TempDir dir;
    CsvRecordingSink sink(dir.Path(), syncEvery, std::size_t(rows) + 1);
    sink.Begin({"COM3", 115200, "PSU3005", "SN0042", "V1.2", 30, 5},
               {2026, 12, 11, 14, 3, 27, 0, 480});
    std::vector<double> microseconds;
    for (int n = 1; n <= rows; ++n) {
        const CycleRecord row{
            {2026, 12, 11, 14, 3, 28, 512, 480}, double(n), Measurement{12.5, 1.25, 15.625}, ""};
        const auto start = std::chrono::steady_clock::now();
        sink.Record(row);
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        microseconds.push_back(took.count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sink.End();
    if (!sink.Writer()->WaitDone(std::chrono::minutes(1)) || !sink.Problem().empty()) {
        std::fprintf(stderr, "record_timing: the recording failed: %s\n", sink.Problem().c_str());
        return 1;
    }
    std::sort(microseconds.begin(), microseconds.end());
    const auto at = [&](double share) {
        return microseconds[static_cast<std::size_t>(share * (microseconds.size() - 1))];
    };
    std::printf("recorded row on the worker: median %.1f us, 99th percentile %.1f us, max %.1f us "
                "over %d rows, synced every %d ms (0: never)\n",
                at(0.5), at(0.99), microseconds.back(), rows, syncMs);
    return 0;
}
