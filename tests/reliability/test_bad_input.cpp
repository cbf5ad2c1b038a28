// Malformed input at the program's boundaries: measurement replies off the wire, and settings files
// that are damaged, huge, in the way or out of reach.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <sys/stat.h>

#include "LiveWorker.h"
#include "common/Errors.h"
#include "common/uCheckAll.h"
#include "protocol/Protocol.h"
#include "support/SettingsFixture.h"
#include "support/posix/PeerResponder.h"
#include "support/posix/PtyPeer.h"
#include "support/posix/Unprivileged.h"

using namespace reliability;
using namespace std::string_literals;
using workertest::Sample;

namespace {

namespace fs = std::filesystem;

// ---- Measurement replies ---------------------------------------------------------------------

struct ReadingCase {
    std::string wire;               // what the supply sends, line feed included
    std::optional<Sample> accepted; // the point it gives (x aside), or nothing when dropped
};

// The x field is left at 0 here; the test numbers each accepted point from its position among the
// counted replies.
Sample Point(double volts, double amperes, double watts) {
    return {0, volts, amperes, watts};
}

// A function-local static, so the responder and the expectation loop walk one and the same list,
// in the same order.
const std::vector<ReadingCase>& ReadingCorpus() {
    static const std::vector<ReadingCase> corpus = {
        {"12.00,1.50,18.00\n", Point(12, 1.5, 18)},
        {" 12.00 , 1.50 , 18.00 \r\n", Point(12, 1.5, 18)},
        {"\t1\t,\x01"
         "2\x1f,\x00"
         "3\n"s,
         Point(1, 2, 3)}, // control characters around the fields are trimmed
        {"1e1,2E-1,+3\n", Point(10, 0.2, 3)},
        {"-0.01,-0,5.\n", Point(-0.01, 0, 5)}, // negative within the resolution
        // Beyond what the worker's 30 V / 5 A supply can measure.
        {"1e3,2E-1,+3\n", std::nullopt},
        {"-1.5,0,0\n", std::nullopt},
        {"9.91E+37,1,1\n", std::nullopt},  // SCPI's overflow value
        {"1,2\r,3\r\r\n", Point(1, 2, 3)}, // every CR goes, wherever it stands
        {"\n", std::nullopt},              // an empty reply: not even counted
        {"ERR\n", std::nullopt},
        {"1,2\n", std::nullopt},
        {"1,2,3,4\n", std::nullopt},
        {",,\n", std::nullopt},
        {"12,50,1,50,18,75\n", std::nullopt}, // a supply writing decimal commas
        {"1,2\x00"
         "5,3\n"s,
         std::nullopt},
        {"1,\xff\xfe,3\n", std::nullopt},
        {"\xef\xbc\x91,2,3\n", std::nullopt}, // a full-width digit
        {"nan,inf,1\n", std::nullopt},
        {"1e999,1,1\n", std::nullopt},
        {std::string(1000, '9') + ",1,1\n", std::nullopt},    // beyond a double
        {std::string(1018, '0') + "1,2,3\n", Point(1, 2, 3)}, // 1024 bytes: still read whole
        {"1 2,3,4\n", std::nullopt},
        {"+,-,.\n", std::nullopt},
    };
    return corpus;
}

class MalformedReadings : public LiveWorkerTest {};

TEST_F(MalformedReadings, GiveAWholePointOrNoneAndPollingGoesOn) {
    serialtest::PtyPeer peer;
    // The worker's port name is linked to a pseudo-terminal whose other end this test answers.
    peer.LinkAs(dir.Path(), kPort);
    const std::string sentinel = "4,4,4\n";
    std::size_t next = 0;
    // Only the read-all command gets a reply: each corpus wire in turn, then the sentinel on every
    // later poll, so polling never runs dry and the last shown texts end as 4, 4, 4.
    serialtest::PeerResponder supply(
        peer, [&](const std::string& line) -> std::optional<std::string> {
            if (line != CmdReadAll)
                return std::nullopt;
            return next < ReadingCorpus().size() ? ReadingCorpus()[next++].wire : sentinel;
        });

    std::vector<Sample> expected;
    int64_t dropped = 0;
    double sample = 0;
    // Sample numbers follow the corpus order: for example, cases 1 to 5 are accepted as x 1 to 5,
    // cases 6 to 8 are dropped but still take numbers 6 to 8, so "1,2\r,3" becomes x 9.
    for (const ReadingCase& c : ReadingCorpus()) {
        // The empty reply takes no sample number and is not counted as dropped.
        if (c.wire == "\n")
            continue;
        ++sample;
        if (!c.accepted) {
            ++dropped;
            continue;
        }
        Sample point = *c.accepted;
        point.x = sample;
        expected.push_back(point);
    }
    // The first sentinel reply follows the last counted case and takes the next number.
    expected.push_back({sample + 1, 4, 4, 4});

    StartWorker();
    // More sentinel points may arrive before the stop, so only a prefix of the view is compared
    // below.
    ASSERT_TRUE(WaitForPoints(expected.size()));
    StopWorker();

    const auto points = view.Samples();
    ASSERT_GE(points.size(), expected.size());
    EXPECT_EQ(std::vector<Sample>(points.begin(), points.begin() + expected.size()), expected);
    // Only replies that took a sample number and gave no point are counted as dropped here.
    EXPECT_EQ(record.DroppedAtEnd(), dropped);
    EXPECT_EQ(view.LastShown(), (workertest::Texts{"4", "4", "4"}));
    // A malformed reply is still an answered transaction, so no communication failure is logged.
    EXPECT_EQ(LogCount("COMM", "send bad."), 0u);
}

// ---- Settings files at start-up --------------------------------------------------------------

class BadSettingsFile : public testsupport::SettingsFixture {};

// A fixed seed gives the same bytes on every run, keeping a failing case repeatable.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() % 256);
    return bytes;
}

struct FileCase {
    const char* what;
    std::string content;
    std::string port;           // loaded when the load succeeds
    int32_t baud;               //
    // When empty, the load must return without throwing and the port and baud fields are compared.
    std::string convertFailure; // the error's message when the load must fail
};

TEST_F(BadSettingsFile, LoadsWhatIsThereOrFailsNamingTheText) {
    const std::string section = "[com Info]\r\ncom=COM7\r\nbaut=9600\r\n";
    const std::string twoMegabytes(2 * 1024 * 1024, 'x');
    const std::vector<FileCase> cases = {
        {"binary junk", RandomBytes(64 * 1024, 1), "com1", 115200, ""},
        {"binary junk before the section", RandomBytes(64 * 1024, 2) + "\r\n" + section, "COM7",
         9600, ""},
        {"junk values", "[com Info]\r\ncom=\x01\xfe\x00X\r\nbaut=\xff\x80\r\n"s, "\x01\xfe\x00X"s,
         0, "'\xff\x80' is not a valid integer value"},
        {"2 MB of other lines, then the section", "[big]\r\n" + twoMegabytes + "\r\n" + section,
         "COM7", 9600, ""},
        {"2 MB line without a line end", twoMegabytes, "com1", 115200, ""},
        {"2 MB baud value, read cut to 2047 characters",
         "[com Info]\r\nbaut=" + std::string(2 * 1024 * 1024, '9') + "\r\n", "com1", 0,
         "'" + std::string(2047, '9') + "' is not a valid integer value"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(ConfigPath(), c.content);
        // Both globals are reset before each load so a value cannot carry over from the previous
        // case; a baud of -1 shows a load that never set it.
        ComPortName.clear();
        ComBaudRate = -1;
        try {
            LoadComSettings();
            // A case that expects a failure fails here if the load returns normally.
            EXPECT_EQ(c.convertFailure, "") << "the load did not fail";
            EXPECT_EQ(ComPortName, c.port);
            EXPECT_EQ(ComBaudRate, c.baud);
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.what(), c.convertFailure);
        }
    }
}

TEST_F(BadSettingsFile, ADirectoryNamedConfigIniReadsAsNoFile) {
    // A directory in config.ini's place yields the defaults, and the COM9 set just before must be
    // overwritten.
    fs::create_directory(ConfigPath());
    ComPortName = "COM9";
    EXPECT_TRUE(LoadComSettings());
    EXPECT_EQ(ComPortName, "com1");
    EXPECT_EQ(ComBaudRate, 115200);
}

// The user runs the program, but config.ini and its directory belong to someone else.
class SettingsOutOfReach : public BadSettingsFile {
protected:
    void SetUp() override {
        BadSettingsFile::SetUp();
        // Others may enter the directory but not create files in it, so a save cannot place any
        // new file there.
        ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0); // others may enter, not write
        testsupport::WriteFile(ConfigPath(), old);
    }
    const std::string old = "[com Info]\r\ncom=COM7\r\nbaut=9600\r\n";
};

TEST_F(SettingsOutOfReach, AnUnreadableFileGivesTheDefaults) {
    // Mode 0600 leaves the file readable only by its owner, not by the unprivileged user.
    ASSERT_EQ(chmod(ConfigPath().c_str(), 0600), 0);
    // The result is empty when the switch to another user failed; otherwise it holds what the
    // lambda returned in that user's context.
    const auto defaults = testsupport::RunUnprivileged(
        [] { return LoadComSettings() && ComPortName == "com1" && ComBaudRate == 115200; });
    ASSERT_TRUE(defaults.has_value()) << "could not run as an unprivileged user";
    EXPECT_TRUE(*defaults);
}

TEST_F(SettingsOutOfReach, ASaveIsRefusedAndTheFileStaysAsItWas) {
    // Readable by everyone but writable only by its owner, so the unprivileged save is refused.
    ASSERT_EQ(chmod(ConfigPath().c_str(), 0644), 0);
    const std::string expected = "Unable to write to " + ConfigPath();
    const auto refused = testsupport::RunUnprivileged([&] {
        ComPortName = "COM3";
        try {
            // Returning from the save means it was not refused.
            SaveComSettings();
            return false;
        } catch (const EWriteError& error) {
            return error.what() == expected;
        }
    });
    ASSERT_TRUE(refused.has_value()) << "could not run as an unprivileged user";
    EXPECT_TRUE(*refused);
    EXPECT_EQ(testsupport::ReadFile(ConfigPath()), old);
    // Exactly one entry in the directory: config.ini, with nothing else written beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1) << "no temporary left";
}

} // namespace
