// psu-sim's Modbus-RTU register family as sigrok-cli's driver for the series understands it, on
// the simulator's pseudo-terminal. Its serial library takes only a /dev/ name with a node under
// /sys/class/tty and modem lines: the terminal's own path and a preloaded shim give it those.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "support/TestSupport.h"
#include "support/posix/Process.h"

namespace {

const char* const kSigrok = "/usr/bin/sigrok-cli";

class SigrokDps : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kSigrok, X_OK) != 0)
            GTEST_SKIP() << kSigrok << " is not installed (scripts/install-deps installs it)";
        sim = std::make_unique<testsupport::SimProcess>(
            dir.Path(), 47, std::vector<std::string>{"--family", "dps", "--noise", "0"});
        terminal = std::filesystem::canonical(dir.Path() + "ports/com47").string();
    }

    // sigrok-cli with the shim against the terminal; its standard output.
    std::string Sigrok(const std::string& arguments) const {
        const std::string command = "LD_PRELOAD=" PSU_PTY_SHIM_PATH " " + std::string(kSigrok) +
                                    " -d rdtech-dps:conn=" + terminal + ":serialcomm=9600/8n1 " +
                                    arguments + " 2>/dev/null";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe))
                output += buffer;
            pclose(pipe);
        }
        return output;
    }

    testsupport::TempDir dir;
    std::unique_ptr<testsupport::SimProcess> sim;
    std::string terminal;
};

TEST_F(SigrokDps, FindsSetsReadsBackSwitchesAndMeasuresTheSimulatedSupply) {
    EXPECT_NE(Sigrok("--scan").find("DPS5005 v14"), std::string::npos);
    EXPECT_EQ(Sigrok("--get enabled"), "false\n");
    Sigrok("--config voltage_target=7.25 --set");
    EXPECT_EQ(Sigrok("--get voltage_target"), "7.25\n");
    Sigrok("--config current_limit=0.5 --set");
    Sigrok("--config enabled=on --set");
    EXPECT_EQ(Sigrok("--get enabled"), "true\n");
    // 0.5 A into 10 Ω holds the output at 5 V: constant current.
    EXPECT_EQ(Sigrok("--samples 1 -O analog"),
              "FRAME-BEGIN\nV: 5.00 V DC\nI: 500 mA DC\nP: 2.50 W\nFRAME-END\n");
}

} // namespace
