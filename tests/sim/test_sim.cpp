// Black-box tests of psu-sim over its pseudo-terminal, with a raw client of their own.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "support/TestSupport.h"
#include "support/posix/Process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Matches a whole reply of three unsigned numbers, each with exactly two decimals, joined by
// commas and ended by LF, as in "5.00,0.50,2.50\n". A minus sign, a CR or a third decimal makes it
// fail.
const std::regex kReadingLine(R"(\d+\.\d\d,\d+\.\d\d,\d+\.\d\d\n)");

using testsupport::RemainingMs;

// The host side of the wire, opened the way a host opens a serial port: raw, no controlling tty.
class RawPort {
public:
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal. O_NONBLOCK
    // lets ReadSome wait in poll and never in read. O_CLOEXEC keeps the descriptor out of any
    // program started by exec.
    explicit RawPort(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        // Throwing here means the destructor never runs, so a descriptor of -1 is never closed.
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path);
        testsupport::MakeTerminalRaw(fd_);
    }
    ~RawPort() { close(fd_); }
    // With copying deleted, no two objects can close the same descriptor.
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    // Throws unless every byte has gone within the limit, so a stalled terminal fails the test
    // instead of silently shortening the command.
    void Send(const std::string& bytes, std::chrono::milliseconds limit = 10s) {
        if (!testsupport::WriteAllWithin(fd_, bytes, limit))
            throw std::runtime_error("write failed or did not finish in time");
    }

    // Everything up to and including the first LF; what came before the limit if none did.
    std::string ReadLine(std::chrono::milliseconds limit = 5s) {
        // Bytes after the first LF stay in received_ for the next call. If one read brings
        // "OK\n3.00,0.30,0.90\n", the first call returns "OK\n" and the second returns the reading
        // without reading again.
        const auto deadline = Clock::now() + limit;
        // Stops as soon as a LF is buffered, or when ReadSome gives up because nothing came in the
        // time left or the terminal hung up.
        while (received_.find('\n') == std::string::npos && ReadSome(RemainingMs(deadline))) {
        }
        const auto end = received_.find('\n');
        // Without a LF it hands over the whole partial buffer, so a timeout returns "" or a
        // fragment instead of throwing.
        const std::size_t take = end == std::string::npos ? received_.size() : end + 1;
        std::string line = received_.substr(0, take);
        received_.erase(0, take);
        return line;
    }

    // Reads until nothing arrives for the quiet time; false when data still flows at the limit.
    bool DrainUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        // Each round waits at most the quiet time. Data that comes is thrown away and the loop
        // goes on. The first window that brings nothing ends the loop with true. With 300 ms and
        // 30 s, output must pause for 300 ms before 30 s have passed.
        while (ReadSome(static_cast<int>(quiet.count()))) {
            received_.clear();
            // Checked only after a successful read, so a quiet window always wins over a deadline
            // that has just passed.
            if (Clock::now() >= deadline)
                return false;
        }
        return true;
    }

    // Number of reads that returned data so far.
    int reads() const { return reads_; }

    int BytesWaiting() const {
        int count = 0;
        // The ioctl's result is not checked: if it fails, count stays 0 and the port reads as
        // empty.
        ioctl(fd_, FIONREAD, &count);
        return count;
    }

    // What a host does when too much is waiting: throw away the whole receive queue.
    void Purge() { tcflush(fd_, TCIFLUSH); }

private:
    // Returns false on a poll timeout or error, and on a read of 0 bytes. It returns true when
    // data came, and also when read says EAGAIN after poll reported input. In that case nothing is
    // added and reads_ is not counted, but callers keep waiting.
    bool ReadSome(int timeoutMs) {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return n < 0 && errno == EAGAIN;
        // reads_ counts only reads that returned bytes. Tests use it to tell a reply split over
        // several reads from one that came in a single read.
        ++reads_;
        received_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    std::string received_;
    int reads_ = 0;
};

// Splits on LF and drops the LF. A last line with no LF still counts, and a text ending in LF
// yields no empty last entry, so "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct RunResult {
    int exitCode;
    std::string output;
};

// Runs psu-sim to its end with stdout and stderr captured; for options that end it at once.
RunResult RunToEnd(const std::string& arguments) {
    // 2>&1 merges standard error into the captured text, so messages about bad options can be
    // found in output.
    const std::string command = std::string(PSU_SIM_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen failed");
    std::string output;
    char buffer[4096];
    // fread returns 0 at end of input or on error, and either ends the loop.
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose gives a wait status. An end by a signal rather than by exit is reported as -1, which
    // matches no expected code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class SimTest : public ::testing::Test {
protected:
    // Port 4 makes the link ports/com4 and the name COM4 that the identity test expects.
    static constexpr int kPort = 4;

    void Start(std::vector<std::string> options) {
        sim_ = std::make_unique<testsupport::SimProcess>(dir_.Path(), kPort, options);
    }
    // Exact readings, so the expected texts are plain arithmetic.
    void StartExact(std::vector<std::string> options = {}) {
        // "--noise 0" goes after the caller's options, so every test using StartExact gets exact
        // readings.
        options.insert(options.end(), {"--noise", "0"});
        Start(options);
    }
    std::string LinkPath() const { return dir_.Path() + "ports/com" + std::to_string(kPort); }
    std::string TranscriptPath() const { return dir_.Path() + "transcript.txt"; }
    // is_symlink looks at the link itself, so a link whose target is gone still counts as present.
    bool LinkExists() const { return std::filesystem::is_symlink(LinkPath()); }

    // One transaction as the host makes it: open, write the line, read the reply, close.
    std::string Ask(const std::string& command) {
        // Each transaction opens its own port and closes it on return, the way a host does. A
        // reply missing within ReadLine's 5 s comes back as "" and fails the comparison.
        RawPort port(LinkPath());
        port.Send(command + "\n");
        return port.ReadLine();
    }

    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::SimProcess> sim_;
};

TEST_F(SimTest, IdentityHasFiveFieldsThenTheDefaultModel) {
    StartExact();
    EXPECT_EQ(sim_->PortName(), "COM4");
    EXPECT_TRUE(std::regex_match(Ask("*IDN?"), std::regex(R"(PSU,SIM,1,SN\d+,V1\.0,PSU3010N\n)")));
}

TEST_F(SimTest, IdentityCarriesTheGivenModel) {
    Start({"--model", "XYZ6005N"});
    const std::string identity = Ask("*IDN?");
    EXPECT_TRUE(std::regex_match(identity, std::regex(R"(PSU,SIM,1,SN\d+,V1\.0,XYZ6005N\n)")))
        << identity;
}

// All fields are text: load goes to the command line, volts and amperes go into the commands
// unchanged, and reading is the expected reply without its LF.
struct SetpointCase {
    const char* name;
    const char* load;
    const char* volts;
    const char* amperes;
    const char* reading;
};

// Names the case in test listings, the same in every run.
void PrintTo(const SetpointCase& c, std::ostream* out) {
    *out << c.name;
}

class SimSetpointTest : public SimTest, public ::testing::WithParamInterface<SetpointCase> {};

TEST_P(SimSetpointTest, ReadingsFollowTheSetpointsThroughTheLoad) {
    const SetpointCase& c = GetParam();
    StartExact({"--load", c.load});
    EXPECT_EQ(Ask(std::string("SOUR:VOLT ") + c.volts), "OK\n");
    EXPECT_EQ(Ask(std::string("SOUR:CURR ") + c.amperes), "OK\n");
    EXPECT_EQ(Ask("READ:ALL?"), std::string(c.reading) + "\n");
}

// Into 10 Ω, 12 V needs 1.2 A, under the 2 A limit. 24 V would need 2.4 A, so the 1 A limit holds
// the output at 10 V and 10 W. 12 V into 2.5 Ω would need 4.8 A, so 2 A gives 5 V and 10 W. 99 V
// becomes 30 V, and 30 V into 10 Ω is 3 A and 90 W. -5 V becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Regions, SimSetpointTest,
    ::testing::Values(SetpointCase{"ConstantVoltage", "10", "12.00", "2.00", "12.00,1.20,14.40"},
                      SetpointCase{"ConstantCurrent", "10", "24.00", "1.00", "10.00,1.00,10.00"},
                      SetpointCase{"LowLoadCurrentLimit", "2.5", "12", "2", "5.00,2.00,10.00"},
                      SetpointCase{"ClampedToRating", "10", "99", "99", "30.00,3.00,90.00"},
                      SetpointCase{"NegativeClampedToZero", "10", "-5", "1", "0.00,0.00,0.00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, NoiseStaysWithinItsAmplitudeAndRepeatsForASeed) {
    const std::vector<std::string> options = {"--noise", "0.05", "--seed", "7"};
    auto readings = [&] {
        std::vector<std::string> lines;
        for (int i = 0; i < 5; ++i)
            lines.push_back(Ask("READ:ALL?"));
        return lines;
    };
    Start(options);
    const auto first = readings();
    // The first simulator must end before the second starts on the same link and port.
    sim_.reset();
    Start(options);
    EXPECT_EQ(readings(), first);

    bool anyNoise = false;
    for (const std::string& line : first) {
        double volts = 0, amperes = 0, watts = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &volts, &amperes, &watts), 3) << line;
        // Preset 1 at start: 5 V into 10 ohms.
        EXPECT_NEAR(volts, 5.0, 0.055);
        EXPECT_NEAR(amperes, 0.5, 0.055);
        EXPECT_NEAR(watts, volts * amperes, 0.006);
        // At least one of the five readings must differ from the exact one, which shows the noise
        // is actually on.
        anyNoise = anyNoise || line != "5.00,0.50,2.50\n";
    }
    EXPECT_TRUE(anyNoise);
}

// Into 10 Ω, preset 2 at 12 V draws 1.2 A and preset 3 at 24 V draws 2.4 A. Recalling preset 1
// last shows a recall replaces the setpoints and does not add to them.
TEST_F(SimTest, PresetsRecallTheirSetpoints) {
    StartExact();
    const std::vector<std::pair<std::string, std::string>> presets = {
        {"SOUR:APPLY M2", "12.00,1.20,14.40\n"},
        {"SOUR:APPLY M3", "24.00,2.40,57.60\n"},
        {"SOUR:APPLY M1", "5.00,0.50,2.50\n"}};
    for (const auto& [command, reading] : presets) {
        EXPECT_EQ(Ask(command), "OK\n") << command;
        EXPECT_EQ(Ask("READ:ALL?"), reading) << command;
    }
}

TEST_F(SimTest, SinglePresetModelRefusesPresetsTwoAndThree) {
    StartExact({"--model", "PSU3010A"});
    ASSERT_EQ(Ask("SOUR:VOLT 7"), "OK\n");
    EXPECT_EQ(Ask("SOUR:APPLY M2"), "ERR\n");
    EXPECT_EQ(Ask("SOUR:APPLY M3"), "ERR\n");
    // 7 V into 10 Ω gives 0.70 A and 4.90 W, the same as before the refused recalls.
    EXPECT_EQ(Ask("READ:ALL?"), "7.00,0.70,4.90\n") << "a refused preset changed the output";
    EXPECT_EQ(Ask("SOUR:APPLY M1"), "OK\n");
    EXPECT_EQ(Ask("READ:ALL?"), "5.00,0.50,2.50\n");
}

TEST_F(SimTest, SettingsAreAcknowledgedAndEverythingElseIsAnError) {
    StartExact();
    // The grammar is exact. A trailing space, a lower-case command, a comma decimal, a longer
    // keyword, a missing number or nan all get ERR, and only presets 1 to 3 exist.
    const std::vector<std::pair<std::string, std::string>> cases = {{"SOUR:VOLT 3.5", "OK\n"},
                                                                    {"SOUR:CURR 0.25", "OK\n"},
                                                                    {"SOUR:APPLY M1", "OK\n"},
                                                                    {"SOUR:VOLT abc", "ERR\n"},
                                                                    {"SOUR:VOLT ", "ERR\n"},
                                                                    {"SOUR:CURR 1,5", "ERR\n"},
                                                                    {"SOUR:APPLY M4", "ERR\n"},
                                                                    {"SOUR:APPLY M12", "ERR\n"},
                                                                    {"SOUR:APPLY M0", "ERR\n"},
                                                                    {"read:all?", "ERR\n"},
                                                                    {"FOO", "ERR\n"},
                                                                    {"*IDN? ", "ERR\n"},
                                                                    {"SOUR:VOLTAGE 3", "ERR\n"},
                                                                    {"SOUR:VOLT nan", "ERR\n"}};
    for (const auto& [command, reply] : cases)
        EXPECT_EQ(Ask(command), reply) << "command: '" << command << "'";
}

TEST_F(SimTest, NoAckLeavesSettingsUnansweredButAppliesThem) {
    StartExact({"--no-ack"});
    RawPort port(LinkPath());
    // Replies come in order: the first line must be the reading, not an acknowledgement.
    port.Send("SOUR:VOLT 3\nSOUR:APPLY M9\nREAD:ALL?\n*IDN?\n");
    EXPECT_EQ(port.ReadLine(), "3.00,0.30,0.90\n");
    // rfind with position 0 only matches at the start, so this checks that the reply begins with
    // "PSU,SIM,".
    EXPECT_EQ(port.ReadLine().rfind("PSU,SIM,", 0), 0u);
}

TEST_F(SimTest, AcceptsCrLfAndIgnoresEmptyLines) {
    StartExact();
    RawPort port(LinkPath());
    // Leading empty lines, a line holding only CR, and CRLF endings all give no reply of their
    // own. The three replies must come in command order.
    port.Send("\n\r\n*IDN?\r\n\nSOUR:VOLT 3\r\nREAD:ALL?\n");
    EXPECT_EQ(port.ReadLine().rfind("PSU,SIM,", 0), 0u);
    EXPECT_EQ(port.ReadLine(), "OK\n");
    EXPECT_EQ(port.ReadLine(), "3.00,0.30,0.90\n");
}

TEST_F(SimTest, TranscriptRecordsEveryReceivedLineInOrder) {
    StartExact({"--transcript", TranscriptPath()});
    const std::vector<std::string> commands = {"*IDN?", "SOUR:VOLT 3", "NONSENSE", "READ:ALL?"};
    for (const std::string& command : commands)
        Ask(command + "\r");
    // A 0x01 byte, a backslash and "bin". The transcript must hold the control byte as the escape
    // \x01 and the backslash doubled.
    Ask("\x01\\bin");
    std::vector<std::string> lines;
    // The transcript is written by another process, so it is read again until all five lines are
    // there.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        lines = Lines(testsupport::ReadFile(TranscriptPath()));
        return lines.size() >= commands.size() + 1;
    }));
    // Exactly five lines: replies are not recorded, only received lines.
    ASSERT_EQ(lines.size(), commands.size() + 1);

    const std::regex entry(R"((\d+) (.*))");
    long previousMs = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, entry)) << lines[i];
        const std::string expected = i < commands.size() ? commands[i] : "\\x01\\\\bin";
        EXPECT_EQ(match[2].str(), expected);
        const long ms = std::stol(match[1].str());
        // The leading number is a millisecond count and must never go down from one line to the
        // next.
        EXPECT_GE(ms, previousMs);
        previousMs = ms;
    }
}

TEST_F(SimTest, SilentNeverReplies) {
    Start({"--silent", "--transcript", TranscriptPath()});
    RawPort port(LinkPath());
    port.Send("*IDN?\nSOUR:VOLT 3\nREAD:ALL?\n");
    // Waiting for all three lines in the transcript makes sure every command was received before
    // the short read for a reply.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return Lines(testsupport::ReadFile(TranscriptPath())).size() == 3; }));
    // A reply would have been written right after the transcript line.
    EXPECT_EQ(port.ReadLine(300ms), "");
}

TEST_F(SimTest, GarblesEveryNthReadingOnly) {
    Start({"--garble-every", "3"});
    std::vector<std::string> readings;
    for (int i = 0; i < 7; ++i) {
        readings.push_back(Ask("READ:ALL?"));
        // Other replies do not count.
        EXPECT_EQ(Ask("*IDN?").rfind("PSU,SIM,", 0), 0u);
    }
    for (std::size_t i = 0; i < readings.size(); ++i) {
        // Only readings count. With the count 3, readings 3 and 6 of the seven are garbled, and
        // the *IDN? asked after each reading does not move the count.
        if ((i + 1) % 3 == 0)
            EXPECT_EQ(readings[i], "1#.x,,ZZ\n") << "reading " << i + 1;
        else
            EXPECT_TRUE(std::regex_match(readings[i], kReadingLine)) << readings[i];
    }
}

TEST_F(SimTest, ChunkedReplyArrivesInSeveralReads) {
    Start({"--chunk-bytes", "5", "--chunk-pause-ms", "40"});
    RawPort port(LinkPath());
    port.Send("*IDN?\n");
    const std::string reply = port.ReadLine();
    EXPECT_TRUE(std::regex_match(reply, std::regex(R"(PSU,SIM,1,SN\d+,V1\.0,PSU3010N\n)")))
        << reply;
    // The identity is far longer than 5 bytes, so with a 40 ms pause between chunks it cannot
    // arrive in a single read.
    EXPECT_GE(port.reads(), 2);
}

TEST_F(SimTest, LineBaudPacesTheReplyAtTheLinesByteRate) {
    StartExact({"--line-baud", "1200"});
    RawPort port(LinkPath());
    const auto start = Clock::now();
    port.Send("READ:ALL?\n");
    EXPECT_EQ(port.ReadLine(), "5.00,0.50,2.50\n");
    // 10 bytes of the command, then 15 of the reply, at 120 bytes a second.
    EXPECT_GE(Clock::now() - start, 208ms);
    // The reply leaves a byte at a time, not as one write.
    EXPECT_GE(port.reads(), 2);

    // Two commands in one write: the second is through the line only after the first.
    const auto both = Clock::now();
    port.Send("SOUR:VOLT 3\nREAD:ALL?\n");
    EXPECT_EQ(port.ReadLine(), "OK\n");
    EXPECT_EQ(port.ReadLine(), "3.00,0.30,0.90\n");
    // 12 + 10 bytes of the commands, then 15 of the second reply.
    EXPECT_GE(Clock::now() - both, 308ms);
}

TEST_F(SimTest, CrlfEndsEveryReplyWithCrLf) {
    StartExact({"--crlf"});
    EXPECT_EQ(Ask("READ:ALL?"), "5.00,0.50,2.50\r\n");
    EXPECT_EQ(Ask("SOUR:VOLT 3"), "OK\r\n");
    EXPECT_EQ(Ask("BAD"), "ERR\r\n");
    EXPECT_EQ(Ask("*IDN?").substr(0, 8), "PSU,SIM,");
}

TEST_F(SimTest, FloodWithoutLineFeedPrecedesEveryNthReply) {
    StartExact({"--flood-every", "2", "--flood-bytes", "2000", "--flood-pause-ms", "300"});
    RawPort port(LinkPath());
    port.Send("READ:ALL?\n");
    EXPECT_EQ(port.ReadLine(), "5.00,0.50,2.50\n") << "the first reply must come unflooded";

    port.Send("READ:ALL?\n");
    const std::string flooded = port.ReadLine();
    // 2000 flood bytes plus the 15 of the reading reach ReadLine as one line, because the flood
    // holds no LF.
    ASSERT_EQ(flooded.size(), 2000u + 15u);
    // The first CR or LF is the final LF, so the flood holds neither.
    EXPECT_EQ(flooded.find_first_of("\r\n"), flooded.size() - 1);
    EXPECT_EQ(flooded.substr(2000), "5.00,0.50,2.50\n");

    // A host that purges a backlog above 1024 bytes still gets the reply that follows.
    port.Send("READ:ALL?\n");
    // The third reply comes unflooded again, because only every second one is flooded.
    EXPECT_EQ(port.ReadLine(), "5.00,0.50,2.50\n");
    port.Send("READ:ALL?\n");
    // The fourth reply's flood is waiting when more than 1024 bytes are queued. Purge then drops
    // only what is in the terminal's queue, and ReadLine must still find the reading after it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return port.BytesWaiting() > 1024; }));
    port.Purge();
    EXPECT_EQ(port.ReadLine(), "5.00,0.50,2.50\n");
}

TEST_F(SimTest, ExitAfterRemovesTheLinkAndEnds) {
    Start({"--exit-after", "1"});
    ASSERT_TRUE(LinkExists());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !LinkExists(); }));
    // Stop returns the wait status, and a clean end is a normal exit with code 0.
    const int status = sim_->Stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

class SimSignalTest : public SimTest, public ::testing::WithParamInterface<int> {};

TEST_P(SimSignalTest, SignalRemovesTheLinkAndEndsCleanly) {
    Start({});
    ASSERT_TRUE(LinkExists());
    ASSERT_EQ(kill(sim_->Pid(), GetParam()), 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !LinkExists(); }));
    const int status = sim_->Stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, SimSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "TERM" : "INT"; });

TEST_F(SimTest, ReplacesAStaleLinkAndPointsItAtItsTerminal) {
    std::filesystem::create_directories(dir_.Path() + "ports");
    // The link points at a path that does not exist, so the simulator has to replace it, not reuse
    // it.
    std::filesystem::create_symlink("/nonexistent/pts/99", LinkPath());
    Start({});
    EXPECT_EQ(std::filesystem::read_symlink(LinkPath()).string().rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(Ask("*IDN?").rfind("PSU,SIM,", 0), 0u);
}

TEST_F(SimTest, LinkOptionRegistersThatPathAndPrintsIt) {
    const std::string link = dir_.Path() + "supply-link";
    Start({"--link", link});
    EXPECT_EQ(sim_->PortName(), link);
    // With --link, the ports folder is never created and the given path is the port's name.
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "ports"));
    RawPort port(link);
    port.Send("*IDN?\n");
    EXPECT_EQ(port.ReadLine().rfind("PSU,SIM,", 0), 0u);
    sim_->Stop();
    // Stopping the simulator removes the link it made.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST_F(SimTest, SurvivesOverlongLinesAndBinaryGarbage) {
    Start({"--transcript", TranscriptPath()});
    // 10000 bytes with no LF must end as one refused line, not as several commands.
    EXPECT_EQ(Ask(std::string(10000, 'A')), "ERR\n");
    // Truncated, a command-shaped line must not count as the command.
    EXPECT_EQ(Ask("SOUR:VOLT 1" + std::string(5000, '0')), "ERR\n");
    std::string garbage;
    // Every byte value but LF is in one line, including NUL and CR.
    for (int c = 0; c < 256; ++c)
        if (c != '\n')
            garbage += static_cast<char>(c);
    EXPECT_EQ(Ask(garbage), "ERR\n");
    EXPECT_EQ(Ask("*IDN?").rfind("PSU,SIM,", 0), 0u);
    const auto lines = Lines(testsupport::ReadFile(TranscriptPath()));
    // Four transcript lines, one per Ask; the first, the 10000-byte line, is marked truncated.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(" [truncated]"), std::string::npos);
}

TEST_F(SimTest, KeepsServingWhenTheHostStopsReading) {
    Start({});
    RawPort port(LinkPath());
    // Far more reply bytes than the terminal and the server's output bound can hold.
    std::string polls;
    // 8000 polls are 80000 bytes of commands, each asking for a reply of more than a dozen bytes.
    for (int i = 0; i < 8000; ++i)
        polls += "READ:ALL?\n";
    port.Send(polls);
    // Replies that did not fit are gone; what did fit drains, and then nothing more comes.
    EXPECT_TRUE(port.DrainUntilQuiet(300ms, 30s));
    EXPECT_EQ(Ask("*IDN?").rfind("PSU,SIM,", 0), 0u);
}

TEST(SimCommandLine, HelpExitsZeroAndNamesEveryOption) {
    const RunResult result = RunToEnd("--help");
    EXPECT_EQ(result.exitCode, 0);
    // The output is stdout and stderr together, so help may name each option on either stream.
    for (const char* option :
         {"--appdir",      "--port",        "--link",           "--model",       "--load",
          "--noise",       "--seed",        "--transcript",     "--delay-ms",    "--silent",
          "--no-ack",      "--crlf",        "--garble-every",   "--chunk-bytes", "--chunk-pause-ms",
          "--flood-every", "--flood-bytes", "--flood-pause-ms", "--exit-after",  "--line-baud",
          "--help"})
        EXPECT_NE(result.output.find(option), std::string::npos) << option;
}

TEST(SimCommandLine, BadOptionsExitTwoNamingTheProblem) {
    testsupport::TempDir dir;
    // Every case except the last two gives a valid link, so only the option under test is wrong.
    const std::string link = "--link " + dir.Path() + "link";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--bogus", "--bogus"},
        {link + " --port 0", "--port"},
        {link + " --port 1000", "--port"},
        {link + " --load 0", "--load"},
        {link + " --noise -1", "--noise"},
        {link + " --model AB12", "--model"},
        {link + " --model XYZ30A0N", "--model"},
        {link + " --delay-ms 1x", "--delay-ms"},
        {link + " --line-baud 49", "--line-baud"},
        {link + " --garble-every", "--garble-every"},
        {"--port 3", "--appdir"},
        {"", "--link"}};
    for (const auto& [arguments, named] : cases) {
        // Should an option wrongly pass, the server still ends on its own.
        const RunResult result = RunToEnd(arguments + " --exit-after 2");
        EXPECT_EQ(result.exitCode, 2) << arguments;
        EXPECT_NE(result.output.find(named), std::string::npos)
            << arguments << " -> " << result.output;
    }
}

} // namespace
