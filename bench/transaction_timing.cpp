// The wall time of one poll transaction against a supply that answers at once, on whatever system
// it runs: Linux against psu-sim on ports/comN, Windows (or Wine) against a COM port. Prints the
// median and the 99th percentile, so that the two systems can be set side by side.
//   transaction_timing <port number> [transactions, default 200]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/uCheckAll.h"

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: transaction_timing <port number> [transactions]\n");
        return 2;
    }
    InitAppDir();
    const std::string port = argv[1];
    const int count = argc > 2 ? std::max(1, std::stoi(argv[2])) : 200;
    std::vector<double> milliseconds;
    std::string reply;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ComTransact(port, "115200", "READ:ALL?", true, reply);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (reply.empty()) {
            std::fprintf(stderr, "transaction_timing: no reply from port %s\n", port.c_str());
            return 1;
        }
        milliseconds.push_back(took.count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    const auto at = [&](double share) {
        return milliseconds[static_cast<std::size_t>(share * (milliseconds.size() - 1))];
    };
    std::printf("transaction: median %.2f ms, 99th percentile %.2f ms over %d\n", at(0.5), at(0.99),
                count);
    return 0;
}
