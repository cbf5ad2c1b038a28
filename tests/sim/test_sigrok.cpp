// psu-sim's SCPI family as a client that none of us wrote understands it: sigrok-cli's SCPI
// power-supply driver, on the simulator's TCP socket (its serial library refuses a
// pseudo-terminal).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "support/TestSupport.h"
#include "support/posix/MqttBroker.h"
#include "support/posix/Process.h"

namespace {

const char* const kSigrok = "/usr/bin/sigrok-cli";

// Runs sigrok-cli against the socket with the given arguments; its standard output.
std::string Sigrok(const std::string& port, const std::string& arguments) {
    const std::string command = std::string(kSigrok) + " -d scpi-pps:conn=tcp-raw/127.0.0.1/" +
                                port + " " + arguments + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    return output;
}

TEST(SigrokScpi, SetsReadsBackSwitchesAndMeasuresTheSimulatedSupply) {
    if (access(kSigrok, X_OK) != 0)
        GTEST_SKIP() << kSigrok << " is not installed (scripts/install-deps installs it)";
    testsupport::TempDir dir;
    const std::string port = std::to_string(testsupport::FreeLoopbackPort());
    // A model the client knows by its identity; 30 V and 5 A, into 10 Ω without noise.
    testsupport::SimProcess sim(dir.Path(), 44,
                                {"--family", "scpi", "--tcp", port, "--noise", "0", "--model",
                                 "DP73005N", "--identity",
                                 "RIGOL TECHNOLOGIES,DP711,DP7A000000,00.01.05"});

    EXPECT_EQ(Sigrok(port, "-g 1 --get enabled"), "false\n");
    Sigrok(port, "-g 1 --config voltage_target=7.25 --set");
    EXPECT_EQ(Sigrok(port, "-g 1 --get voltage_target"), "7.25\n");
    Sigrok(port, "-g 1 --config current_limit=0.5 --set");
    Sigrok(port, "-g 1 --config enabled=on --set");
    EXPECT_EQ(Sigrok(port, "-g 1 --get enabled"), "true\n");
    // 0.5 A into 10 Ω holds the output at 5 V: constant current.
    EXPECT_EQ(Sigrok(port, "--samples 1 -O analog"),
              "V1: 5.000 V DC\nI1: 500 mA DC\nP1: 2.500 W\n");
}

} // namespace
