// psu-sim's families as a client that none of us wrote understands them: sigrok-cli's SCPI
// power-supply driver on the simulator's TCP socket, and its KA driver on the simulator's
// pseudo-terminal (which its serial library takes only through the preload shim).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/TestSupport.h"
#include "support/posix/MqttBroker.h"
#include "support/posix/Process.h"

namespace {

const char* const kSigrok = "/usr/bin/sigrok-cli";

// Runs a command; its standard output.
std::string Output(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    return output;
}

// Runs sigrok-cli against the socket with the given arguments; its standard output.
std::string Sigrok(const std::string& port, const std::string& arguments) {
    return Output(std::string(kSigrok) + " -d scpi-pps:conn=tcp-raw/127.0.0.1/" + port + " " +
                  arguments + " 2>/dev/null");
}

// Runs sigrok-cli with the preload shim against the pseudo-terminal; its standard output.
std::string SigrokSerial(const std::string& driver, const std::string& terminal,
                         const std::string& arguments) {
    return Output("LD_PRELOAD=" PSU_PTY_SHIM_PATH " " + std::string(kSigrok) + " -d " + driver +
                  ":conn=" + terminal + " " + arguments + " 2>/dev/null");
}

// Runs sigrok-cli's KA driver against the pseudo-terminal; its standard output.
std::string SigrokKa(const std::string& terminal, const std::string& arguments) {
    // The family takes a pause as the end of a command: a client's first command must not
    // follow the last one of the client before without it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return SigrokSerial("korad-kaxxxxp", terminal, arguments);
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

TEST(SigrokKa, SetsReadsBackSwitchesAndMeasuresTheSimulatedSupply) {
    if (access(kSigrok, X_OK) != 0)
        GTEST_SKIP() << kSigrok << " is not installed (scripts/install-deps installs it)";
    testsupport::TempDir dir;
    // The client knows the supply only by an identity that real units send; 30 V, 5 A into 10 Ω.
    testsupport::SimProcess sim(
        dir.Path(), 45, {"--family", "ka", "--noise", "0", "--identity", "KORADKA3005PV2.0"});
    // The client wants the device's own name, not the link to it.
    const std::string terminal = std::filesystem::read_symlink(dir.Path() + "ports/com45");

    EXPECT_EQ(SigrokKa(terminal, "--scan"), "The following devices were found:\n"
                                            "korad-kaxxxxp - Korad KA3005P with 2 channels: V I\n");
    EXPECT_EQ(SigrokKa(terminal, "--get enabled"), "false\n");
    SigrokKa(terminal, "--config voltage_target=7.25 --set");
    EXPECT_EQ(SigrokKa(terminal, "--get voltage_target"), "7.25\n");
    SigrokKa(terminal, "--config current_limit=0.5 --set");
    EXPECT_EQ(SigrokKa(terminal, "--get current_limit"), "0.5\n");
    SigrokKa(terminal, "--config enabled=on --set");
    EXPECT_EQ(SigrokKa(terminal, "--get enabled"), "true\n");
    // 0.5 A into 10 Ω holds the output at 5 V: constant current, from the STATUS? byte.
    EXPECT_EQ(SigrokKa(terminal, "--samples 1 -O analog"), "I: 500 mA DC\nV: 5.00 V DC\n");
    EXPECT_EQ(SigrokKa(terminal, "--get regulation"), "'CC'\n");
}

TEST(SigrokHcs, SetsSwitchesAndMeasuresTheSimulatedSupply) {
    if (access(kSigrok, X_OK) != 0)
        GTEST_SKIP() << kSigrok << " is not installed (scripts/install-deps installs it)";
    testsupport::TempDir dir;
    // The client knows the supply by its model's name; 30 V, 10 A into 10 Ω.
    testsupport::SimProcess sim(dir.Path(), 46,
                                {"--family", "hcs", "--noise", "0", "--identity", "HCS-3302",
                                 "--transcript", dir.Path() + "transcript.txt"});
    const std::string terminal = std::filesystem::read_symlink(dir.Path() + "ports/com46");
    const auto hcs = [&](const std::string& arguments) {
        return SigrokSerial("manson-hcs-3xxx", terminal, arguments);
    };

    EXPECT_EQ(hcs("--scan"), "The following devices were found:\n"
                             "manson-hcs-3xxx - Manson HCS-3302-USB with 1 channel: CH1\n");
    hcs("--config enabled=off --set");
    EXPECT_EQ(hcs("--samples 1 -O analog"), "CH1: 0.00 V DC\nCH1: 0.00 A\n");
    hcs("--config voltage_target=7.3 --set");
    hcs("--config current_limit=0.5 --set");
    hcs("--config enabled=on --set");
    // 0.5 A into 10 Ω holds the output at 5 V.
    EXPECT_EQ(hcs("--samples 1 -O analog"), "CH1: 5.00 V DC\nCH1: 0.50 A\n");
    // The settings as the family's document writes them, read back from the supply.
    const std::string lines = testsupport::ReadFile(dir.Path() + "transcript.txt");
    for (const char* line : {" SOUT1\n", " VOLT073\n", " CURR005\n", " SOUT0\n"})
        EXPECT_NE(lines.find(line), std::string::npos) << line << lines;
}

} // namespace
