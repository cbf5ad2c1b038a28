// The window against a misbehaving supply, a settings file it cannot write, malformed replies at
// connect, and operator input the spin fields must survive.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTime>
#include <atomic>
#include <optional>
#include <sys/stat.h>

#include "SimWindowFixture.h"
#include "protocol/Protocol.h"
#include "support/LogCount.h"
#include "support/posix/PeerResponder.h"
#include "support/posix/PortHolder.h"
#include "support/posix/PtyPeer.h"
#include "ui/SetpointSpinBox.h"
#include "ui/TrendChart.h"

namespace {

// Every button is enabled again but 断开, which is offered only while a worker runs.
void ExpectButtonsBackWithoutAWorker(const TFrmMain& window) {
    // One expectation per push button, so a failure names the button by its object name.
    for (const QPushButton* button : window.findChildren<QPushButton*>())
        EXPECT_EQ(button->isEnabled(), button != window.b_disconnect)
            << button->objectName().toStdString();
}

namespace fs = std::filesystem;
using namespace std::string_literals;

const QStringList kFirstPreset = {"5.00", "0.50", "2.50"};
// What the read-outs show before any reading has arrived.
const QStringList kUntouched = {"0.00", "0.00", "0.00"};
// The informative text of a failed connect when a reply is incomplete within a second.
const QString kNoReply = "1 秒内没有收到完整的应答。";
// Six comma fields with the model last; XYZ3010N gives the 30 V and 10 A lines of `kGoodMemo`.
const std::string kGoodIdentity = "PSU,SIM,1,SN1,V1.0,XYZ3010N\n";
const QStringList kGoodMemo = {"型号: XYZ3010N", "序列号: SN1", "版本号: V1.0", "额定最大电压: 30V",
                               "额定最大电流: 10A"};

QStringList Readouts(const TFrmMain& w) {
    return {w.show_v->text(), w.show_I->text(), w.show_w->text()};
}

QList<double> Keys(const TrendChart* chart) {
    QList<double> keys;
    for (const QCPGraphData& point : *chart->Series()->data())
        keys << point.key;
    return keys;
}

// Counts the "send bad." lines in the COMM log under `appDir`; the tests read its growth as failed
// transactions.
std::size_t SendBadCount(const std::string& appDir) {
    return testsupport::LogCount(appDir, "COMM", "send bad.");
}

// ---- The supply fails while the window runs --------------------------------------------------

TEST_F(SimWindowTest, VanishedPortChangesNothingAndPollingResumesWhenItIsBack) {
    StartSim(12);
    OpenMainWindow();
    BoxAnswerer boxes; // none may appear
    ASSERT_FALSE(Connect().shown);
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() >= 2; }));
    // Kept so that, once the supply is back, the test can check that the same worker is polling.
    TbaseThread* const worker = Worker.load();
    const QString memo = window->mm1->toPlainText();
    // Stops the simulated supply process, so the next transactions fail.
    sim->Stop();

    // Once a transaction has failed, the last reading is in the window; later ones change nothing.
    ASSERT_TRUE(PumpFor([&] { return SendBadCount(dir.Path()) >= 1; }));
    const QStringList readouts = Readouts(*window);
    const int points = window->cht1->Series()->dataCount();
    // Three more failures after the first, with the read-outs and the point counts expected to
    // stay frozen.
    ASSERT_TRUE(PumpFor([&] { return SendBadCount(dir.Path()) >= 4; }));
    EXPECT_EQ(Readouts(*window), readouts);
    for (const TrendChart* chart : {window->cht1, window->cht2, window->cht3})
        EXPECT_EQ(chart->Series()->dataCount(), points);

    // The same supply on the same port again (its seed gives its serial number); ComPortName stays
    // as it is, since the worker reads it.
    sim = std::make_unique<testsupport::SimProcess>(
        dir.Path(), 12, std::vector<std::string>{"--noise", "0", "--seed", "1"});
    // No connect is made; the running worker must reach the restarted supply on its own.
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() > points; }));
    EXPECT_EQ(Worker.load(), worker) << "the same worker reads again";
    EXPECT_EQ(window->mm1->toPlainText(), memo) << "no reconnect";
    // With the same seed, the restarted supply reports its first preset again.
    EXPECT_EQ(Readouts(*window), kFirstPreset);
    EXPECT_FALSE(boxes.seen.shown) << boxes.seen.text.toStdString();
}

TEST_F(SimWindowTest, GarbledRepliesLeaveNoPartialPointAndNeverReachTheReadouts) {
    // With every second reply garbled, the connect gets reply 1, poll 1 gets reply 2 (garbled) and
    // poll 2 gets reply 3 (good, key 2). Poll 3 gets reply 4 (garbled) and poll 4 gets reply 5
    // (good, key 4).
    StartSim(13, {"--garble-every", "2"}); // the connect reads reply 1; the worker's 1st poll is 2
    OpenMainWindow();
    // The list is shared so that the handlers keep a live copy of it. It records every text ever
    // shown in a read-out, including ones that are soon replaced.
    auto shown = std::make_shared<QStringList>();
    for (QLineEdit* readout : {window->show_v, window->show_I, window->show_w})
        QObject::connect(readout, &QLineEdit::textChanged,
                         [shown](const QString& t) { *shown << t; });
    ASSERT_FALSE(Connect().shown);
    // Four cycles of at least a second each.
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() >= 2; }, 30000));
    CloseWindow();

    const QList<double> keys = Keys(window->cht1);
    // A garbled sample keeps its number but adds no point in any chart, so the keys skip 1 and 3.
    EXPECT_EQ(keys.mid(0, 2), (QList<double>{2, 4})) << "samples 1 and 3 were garbled";
    EXPECT_EQ(Keys(window->cht2), keys);
    EXPECT_EQ(Keys(window->cht3), keys);
    // A garbled value never reached the read-outs, even briefly.
    for (const QString& text : *shown)
        EXPECT_TRUE(kFirstPreset.contains(text)) << text.toStdString();
}

// ---- Read-outs that no longer follow the supply ----------------------------------------------

enum class Staleness { SilentSupply, GarbledReply, PortVanishes, WorkerEnds };

// One way in which the read-outs stop following the supply; `what` names the test instance.
struct StaleCase {
    const char* what;
    Staleness how;
};

// Lets gtest print the case by its name instead of its bytes.
void PrintTo(const StaleCase& c, std::ostream* out) {
    *out << c.what;
}

// The text colour each read-out shows in the active and the inactive window, and its tool tip.
struct ReadoutLook {
    // Looks are compared as whole values: both text colours and the tool tip.
    QColor active, inactive;
    QString tip;
    bool operator==(const ReadoutLook&) const = default;
};

// The look of the three read-outs in voltage, current and power order.
QList<ReadoutLook> Looks(const TFrmMain& w) {
    QList<ReadoutLook> looks;
    for (const QLineEdit* e : {w.show_v, w.show_I, w.show_w})
        looks << ReadoutLook{e->palette().color(QPalette::Active, QPalette::Text),
                             e->palette().color(QPalette::Inactive, QPalette::Text), e->toolTip()};
    return looks;
}

// Three equal looks, with the same colour in the active and the inactive palette.
QList<ReadoutLook> AllThree(const QColor& colour, const QString& tip) {
    return QList<ReadoutLook>(3, ReadoutLook{colour, colour, tip});
}

class StaleReadouts : public SimWindowTest, public ::testing::WithParamInterface<StaleCase> {
protected:
    static constexpr int kPort = 130;
    // A scripted supply on a pty linked as COM130. It answers the identity query unless
    // `refuseIdentity` is set, and answers every other line with the first preset unless `silent`
    // is set. The callback reads both flags on each line, so flipping one changes the next answer.
    void StartScriptedSupply() {
        peer.LinkAs(dir.Path(), kPort);
        supply.emplace(peer, [this](const std::string& line) -> std::optional<std::string> {
            if (line == CmdIdentify)
                return refuseIdentity ? std::nullopt : std::optional(kGoodIdentity);
            return silent ? std::nullopt : std::optional<std::string>("5.00,0.50,2.50\n");
        });
        ComPortName = "COM" + std::to_string(kPort);
    }

    serialtest::PtyPeer peer;
    std::atomic<bool> silent{false}, refuseIdentity{false};
    std::optional<serialtest::PeerResponder> supply;
};

TEST_P(StaleReadouts, ShowTheDisabledColourAndTheTimeOfTheLastGoodReadingUntilTheNextOne) {
    const Staleness how = GetParam().how;
    // The live colour is the style's active text colour; the stale one is its disabled text
    // colour. The test cannot tell the two cases apart if they are equal.
    const QColor live = QApplication::palette().color(QPalette::Active, QPalette::Text);
    const QColor stale = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    ASSERT_NE(live, stale) << "the style must tell the two apart";
    // The connect reads reply 1; the worker's polls get 2 (good), 3 (garbled) and 4 (good).
    if (how == Staleness::GarbledReply)
        StartSim(kPort, {"--garble-every", "3"});
    else if (how == Staleness::PortVanishes)
        StartSim(kPort);
    else
        StartScriptedSupply();
    OpenMainWindow();
    // Taken before the connect, this look is the target that the stale read-outs must return to
    // later.
    const QList<ReadoutLook> untouched = Looks(*window);
    EXPECT_EQ(untouched, AllThree(live, "")) << "before the first connect they look as always";
    ASSERT_FALSE(Connect().shown);
    EXPECT_EQ(Looks(*window), untouched) << "the connect's reading is live";

    // When the last point came, as near as the test can see it.
    int points = 0;
    // The wall-clock time at which the test last saw a new point, compared later with the time in
    // the tool tip.
    QTime lastPointSeen;
    // Called on every pump, so `lastPointSeen` stays within one pump of the real arrival.
    auto follow = [&] {
        if (window->cht1->Series()->dataCount() > points) {
            points = window->cht1->Series()->dataCount();
            lastPointSeen = QTime::currentTime();
        }
    };
    ASSERT_TRUE(PumpFor([&] {
        follow();
        return points >= 1;
    }));
    // Starts the case's fault; the garbled case needs nothing here, because the simulated supply
    // garbles reply 3 on its own.
    switch (how) {
    case Staleness::SilentSupply:
        silent = true;
        break;
    case Staleness::GarbledReply:
        break; // the worker's second poll is garbled
    case Staleness::PortVanishes:
        sim->Stop();
        break;
    case Staleness::WorkerEnds:
        refuseIdentity = true;
        // A connect whose identity query gets no answer stops the running worker and starts none,
        // so the read-outs are no longer followed.
        EXPECT_EQ(Connect().text, "连接失败。"); // it stopped the worker, and starts none
        EXPECT_EQ(Worker.load(), nullptr);
        break;
    }
    // Keeps calling `follow` while waiting, so a point that arrives before the colour changes
    // still updates the time.
    ASSERT_TRUE(PumpFor([&] {
        follow();
        return Looks(*window)[0].active == stale;
    }));
    const QString tip = Looks(*window)[0].tip;
    EXPECT_EQ(Looks(*window), AllThree(stale, tip));
    // The tip is "最后更新 " followed by HH:mm:ss; `mid(5)` skips the four characters and the blank.
    ASSERT_TRUE(tip.startsWith("最后更新 ")) << tip.toStdString();
    const QTime lastGood = QTime::fromString(tip.mid(5), "HH:mm:ss");
    ASSERT_TRUE(lastGood.isValid()) << tip.toStdString();
    // The time of the last reading, not of the first one missed (a second or more later).
    const int behind = (lastGood.secsTo(lastPointSeen) + 86400) % 86400;
    // `behind` wraps at midnight: with a last good reading at 23:59:59 seen at 00:00:00, `secsTo`
    // gives −86399, and adding 86400 gives 1.
    EXPECT_LE(behind, 1) << tip.toStdString();

    // Ends each fault: the supply answers again, or is restarted with the same seed, or is
    // connected once more.
    switch (how) {
    case Staleness::SilentSupply:
        silent = false;
        break;
    case Staleness::GarbledReply:
        break; // the third poll is good again
    case Staleness::PortVanishes:
        sim = std::make_unique<testsupport::SimProcess>(
            dir.Path(), kPort, std::vector<std::string>{"--noise", "0", "--seed", "1"});
        break;
    case Staleness::WorkerEnds:
        refuseIdentity = false;
        EXPECT_FALSE(Connect().shown);
        break;
    }
    // Waits up to 15 s for the live colour and the empty tip to come back on all three read-outs.
    ASSERT_TRUE(PumpFor([&] { return Looks(*window) == untouched; }, 15000));
    EXPECT_EQ(Readouts(*window), kFirstPreset);
}

// Each instance is named by `what`, for example `Faults/StaleReadouts.SilentSupply/...`.
INSTANTIATE_TEST_SUITE_P(Faults, StaleReadouts,
                         ::testing::Values(StaleCase{"SilentSupply", Staleness::SilentSupply},
                                           StaleCase{"GarbledReply", Staleness::GarbledReply},
                                           StaleCase{"PortVanishes", Staleness::PortVanishes},
                                           StaleCase{"WorkerEnds", Staleness::WorkerEnds}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(SimWindowTest, ClosingWhileASlowReplyIsUnderWayWaitsForItsReading) {
    // The 800 ms delay holds each reply long enough for the close to start while one poll is
    // outstanding.
    StartSim(14, {"--delay-ms", "800"});
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    // The worker's first poll is on its way: the supply takes 800 ms to answer it.
    ASSERT_TRUE(PumpFor([&] { return testsupport::CountOf(Transcript(), CmdReadAll) >= 2; }));
    CloseWindow();

    // Below, the point count is one less than the polls, because the connect's `READ:ALL?` is
    // never plotted.
    EXPECT_EQ(Worker.load(), nullptr);
    EXPECT_FALSE(window->isVisible());
    // Every poll the worker sent was answered and plotted before the window closed.
    EXPECT_EQ(window->cht1->Series()->dataCount(),
              static_cast<int>(testsupport::CountOf(Transcript(), CmdReadAll)) - 1);
    EXPECT_EQ(Readouts(*window), kFirstPreset);
}

// ---- The settings file cannot be written at connect ------------------------------------------

struct RefusedSave {
    // `prepare` receives the settings path and blocks writes to it before the window is made.
    const char* what;
    void (*prepare)(const std::string& configPath);
};

// Names the case in test listings, the same in every run.
void PrintTo(const RefusedSave& c, std::ostream* out) {
    *out << c.what;
}

// Runs once per way of refusing the save.
class SaveRefused : public SimWindowTest, public ::testing::WithParamInterface<RefusedSave> {};

TEST_P(SaveRefused, ShowsTheErrorStartsNoWorkerAndReenablesTheButtons) {
    const std::string config = dir.Path() + "config.ini";
    // Runs before the supply is started, so the config path is blocked from the start.
    GetParam().prepare(config);
    const std::string before = testsupport::ReadFile(config);
    StartSim(15);
    OpenMainWindow();

    const SeenBox box = Connect();

    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.title, QApplication::applicationName());
    // The error names the full path that could not be written.
    EXPECT_EQ(box.text.toStdString(), "Unable to write to " + config + ".");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(Worker.load(), nullptr);
    ExpectButtonsBackWithoutAWorker(*window);
    // The connect's reading is already in the read-outs when the save fails, and it stays there.
    EXPECT_EQ(Readouts(*window), kFirstPreset) << "the first reading is shown before the save";
    EXPECT_EQ(testsupport::ReadFile(config), before) << "the file stays as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Files, SaveRefused,
    ::testing::Values(RefusedSave{"ReadOnlyFile",
                                  [](const std::string& path) {
                                      // The file has content, so the check at the end can see
                                      // whether it was overwritten.
                                      testsupport::WriteFile(path, "[com Info]\r\ncom=COM1\r\n");
                                      // An assertion inside a void function ends only this
                                      // function, but it still marks the test as failed.
                                      ASSERT_EQ(chmod(path.c_str(), 0444), 0);
                                  }},
                      RefusedSave{"DirectoryInTheWay",
                                  [](const std::string& path) { fs::create_directory(path); }}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Malformed replies at connect ------------------------------------------------------------

struct ConnectCase {
    // Names the case in test listings.
    const char* what;
    // `identity` and `readings` are what the scripted supply answers to the identity query and to
    // every other line.
    std::optional<std::string> identity; // nothing: no answer at all
    std::optional<std::string> readings;
    // Compared only when a box was shown; an empty string means that no box is expected.
    QString box;          // text of the box the connect ends with; empty for none
    QString detail;       // the box's informative text
    // Lines of the device information, with empty lines dropped before comparing.
    QStringList memo;     // the device information afterwards
    QStringList readouts; // the read-outs afterwards
    // True exactly when a worker is expected, which is also when the settings file should exist.
    bool workerStarts;
};

void PrintTo(const ConnectCase& c, std::ostream* out) {
    *out << c.what;
}

// The tests link their scripted supply as COM20.
class MalformedAtConnect : public SimWindowTest, public ::testing::WithParamInterface<ConnectCase> {
protected:
    static constexpr int kPort = 20;
};

TEST_P(MalformedAtConnect, EndsInItsDefinedOutcome) {
    const ConnectCase& c = GetParam();
    serialtest::PtyPeer peer;
    peer.LinkAs(dir.Path(), kPort);
    // `std::nullopt` makes the responder send nothing at all, which the connect sees as a missing
    // reply.
    serialtest::PeerResponder supply(peer, [&](const std::string& line) {
        return line == CmdIdentify ? c.identity : c.readings;
    });
    ComPortName = "COM" + std::to_string(kPort);
    OpenMainWindow();

    const SeenBox box = Connect();

    // A box that was not shown counts as empty text, whatever text it held.
    EXPECT_EQ(box.shown ? box.text : QString(), c.box);
    EXPECT_EQ(box.informative, c.detail);
    EXPECT_EQ(window->mm1->toPlainText().split('\n', Qt::SkipEmptyParts), c.memo);
    EXPECT_EQ(Readouts(*window), c.readouts);
    EXPECT_EQ(Worker.load() != nullptr, c.workerStarts);
    // Whatever the outcome, the connect button is usable again afterwards.
    EXPECT_TRUE(window->b1->isEnabled());
    // The settings are written only on a connect that goes on to start a worker.
    EXPECT_EQ(fs::exists(dir.Path() + "config.ini"), c.workerStarts);
}

// Cases where the model text cannot be turned into ratings end with the conversion's own message
// and no worker. Bytes outside ASCII pass into the device information one character per byte.
// Readings with too few or too many fields still start a worker, and fields after the second all
// go to the third read-out.
INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedAtConnect,
    ::testing::Values(
        ConnectCase{
            "NoIdentity", std::nullopt, "1,2,3\n", "连接失败。", kNoReply, {}, kUntouched, false},
        ConnectCase{"BareLineFeed",
                    "\n",
                    "1,2,3\n",
                    "连接失败。",
                    "收到的应答无法识别（空行）。",
                    {},
                    kUntouched,
                    false},
        ConnectCase{"NoCommas",
                    "GARBAGE\n",
                    "1,2,3\n",
                    "'AG' is not a valid integer value.",
                    "",
                    {"型号: GARBAGE", "序列号: ", "版本号: "},
                    kUntouched,
                    false},
        ConnectCase{"ModelTooShort",
                    "A,B,C,SN1,V1,XYZ05N\n",
                    "1,2,3\n",
                    "'' is not a valid integer value.",
                    "",
                    {"型号: XYZ05N", "序列号: SN1", "版本号: V1"},
                    kUntouched,
                    false},
        ConnectCase{"RatingBeyond32Bits",
                    "A,B,C,SN1,V1,XYZ9999999999910N\n",
                    "1,2,3\n",
                    "'99999999999' is not a valid integer value.",
                    "",
                    {"型号: XYZ9999999999910N", "序列号: SN1", "版本号: V1"},
                    kUntouched,
                    false},
        ConnectCase{"NegativeRating",
                    "A,B,C,SN1,V1,XYZ-510N\n",
                    "1,2,3\n",
                    "Axis Maximum Value must be >= Minimum.",
                    "",
                    {"型号: XYZ-510N", "序列号: SN1", "版本号: V1", "额定最大电压: -5V",
                     "额定最大电流: 10A"},
                    kUntouched,
                    false},
        ConnectCase{"BytesBeyondAscii",
                    "A,B,C,S\0N,V\xff,XYZ3010N\n"s,
                    "1,2,3\n",
                    "",
                    "",
                    {"型号: XYZ3010N", QStringLiteral("序列号: S") + QChar(0) + "N",
                     QStringLiteral("版本号: V") + QChar(0xff), "额定最大电压: 30V",
                     "额定最大电流: 10A"},
                    {"1.00", "2.00", "3.00"},
                    true},
        ConnectCase{"NoReadings", kGoodIdentity, std::nullopt, "连接失败。", kNoReply, kGoodMemo,
                    kUntouched, false},
        ConnectCase{
            "ErrorForReadings", kGoodIdentity, "ERR\n", "", "", kGoodMemo, {"", "", "ERR"}, true},
        ConnectCase{"FourReadings",
                    kGoodIdentity,
                    " 1 , 2 ,3,4\r\n",
                    "",
                    "",
                    kGoodMemo,
                    {"1.00", "2.00", "3,4"},
                    true}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- A connect that fails at the port --------------------------------------------------------

enum class PortFault { NotSelected, DeviceGone, HeldElsewhere, NotASerialLine, Silent };

// One way in which the port itself fails at connect; each case ends in the same box, differing
// only in its informative text.
struct FailureCase {
    const char* what;
    PortFault fault;
    // `%1` is replaced by the AppDir before comparing, so the expected text can contain the
    // temporary path.
    QString detail; // the box's informative text; %1 stands for the AppDir
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.what;
}

class ConnectFailure : public SimWindowTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    // The failing port is COM131; `portPath` is its link in the temporary ports directory.
    static constexpr int kPort = 131;
    const std::string portPath = dir.Path() + "ports/com" + std::to_string(kPort);
};

TEST_P(ConnectFailure, ShowsTheBoxWithItsCauseAndLeavesNothingBehind) {
    const FailureCase& c = GetParam();
    serialtest::PtyPeer peer;
    std::optional<testsupport::PortHolder> holder;
    ComPortName = "COM" + std::to_string(kPort);
    // The baud rate is set so that the line-settings case can name it in its message.
    ComBaudRate = 19200;
    switch (c.fault) {
    case PortFault::NotSelected:
        // No link is made for COM42, so the port list has nothing to preselect.
        ComPortName = "COM42"; // not present: nothing selected
        break;
    case PortFault::DeviceGone:
    case PortFault::NotASerialLine:
        // `/dev/null` serves two cases: in one it is re-linked to a missing target after creation;
        // in the other it stays as a device that refuses line settings.
        LinkPort(kPort, "/dev/null");
        break;
    case PortFault::HeldElsewhere:
        peer.LinkAs(dir.Path(), kPort);
        // Holds the pty device open, so the window finds the port already in use.
        holder.emplace(peer.DevicePath());
        ASSERT_TRUE(holder->held());
        break;
    case PortFault::Silent:
        StartSim(kPort, {"--silent"});
        break;
    }
    OpenMainWindow();
    // The port was listed when the window was made; only the connect finds the link dangling.
    if (c.fault == PortFault::DeviceGone) {
        // Listed when the window was made; the link dangles by the time of the connect.
        fs::remove(portPath);
        fs::create_symlink(dir.Path() + "gone", portPath);
    }

    const SeenBox box = Connect();

    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.title, "提示");
    EXPECT_EQ(box.text, "连接失败。");
    // For the missing device, the text becomes "串口设备不存在：" followed by the temporary directory,
    // "ports/com131" and "。".
    EXPECT_EQ(box.informative, QString(c.detail).replace("%1", QString::fromStdString(dir.Path())));
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    ExpectButtonsBackWithoutAWorker(*window);
    // A failed connect leaves no device information, no reading, no worker and no settings file.
    EXPECT_TRUE(window->mm1->toPlainText().isEmpty());
    EXPECT_EQ(Readouts(*window), kUntouched);
    EXPECT_EQ(Worker.load(), nullptr);
    EXPECT_FALSE(fs::exists(dir.Path() + "config.ini"));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, ConnectFailure,
    ::testing::Values(
        FailureCase{"NoPortSelected", PortFault::NotSelected, "未选择串口。"},
        FailureCase{"DeviceDoesNotExist", PortFault::DeviceGone,
                    "串口设备不存在：%1ports/com131。"},
        FailureCase{"HeldByAnotherProgram", PortFault::HeldElsewhere, "串口已被其他程序占用。"},
        // A device that is no serial line refuses the line settings, as a port does a baud rate.
        FailureCase{"LineSettingsRefused", PortFault::NotASerialLine,
                    "串口不接受通信设置（波特率 19200）。"},
        FailureCase{"NoReplyWithinTheLimit", PortFault::Silent, kNoReply}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SimWindowTest, IdentityWithBlanksAndCrLfIsTrimmedAndItsLowerCaseMarkCounts) {
    serialtest::PtyPeer peer;
    peer.LinkAs(dir.Path(), 21);
    serialtest::PeerResponder supply(
        peer, [](const std::string& line) -> std::optional<std::string> {
            // The identity reply has a tab, blanks and CRLF around it; only the trimmed text may
            // reach the model line.
            return line == CmdIdentify ? "\t A,B,C,SN9,V2,XYZ3010a \r\n" : "1,2,3\n";
        });
    ComPortName = "COM21";
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    EXPECT_EQ(window->mm1->toPlainText().split('\n').value(0), "型号: XYZ3010a");
    // The model's trailing lower-case "a" leaves only preset 1, as it does with the simulated
    // single-preset model.
    EXPECT_FALSE(window->b_data_2->isEnabled());
    EXPECT_FALSE(window->b_data_3->isEnabled());
    // The ratings still come from "3010": 30 V × 10 A = 300 on the power axis.
    EXPECT_EQ(window->cht3->LeftMaximum(), 300);
}

// ---- Operator input in the spin fields -------------------------------------------------------

struct FieldInput {
    // Names the case in the scoped trace.
    const char* what;
    QString input;
    // When set, the input goes through the clipboard and Ctrl+V instead of being typed.
    bool paste;        // pasted from the clipboard rather than typed
    // Always written with a full stop and two decimals, as the queued command carries it.
    QString committed; // the value committed, with a full stop, as the wire carries it
};

// The same typing means the same number in a locale with a decimal comma and in one with a full
// stop; only the field's own text shows the locale's mark.
class SpinFieldsInLocale : public SimWindowTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(SpinFieldsInLocale, TurnAnyInputIntoTheNumberTypedWithinRange) {
    // Switches the locale for this test; `active` is false when that locale is not installed on
    // the machine.
    const WindowLocale locale(GetParam());
    ASSERT_TRUE(locale.active()) << GetParam() << " is not installed: run scripts/install-deps";
    OpenMainWindow();
    // The locale's decimal mark, used to turn `committed` into the text the field should show.
    const QString mark = QLocale().decimalPoint();
    // A 1 followed by 400 zeros, more than a double can hold.
    const QString huge = "1" + QString(400, '0'); // beyond the range of a double
    // Typed input passes only the characters the field accepts, one at a time, while a paste is
    // refused whole if any part is refused. "1.234,5" keeps "1.234" and rounds to 1.23; values
    // above the range clamp to 60.00.
    const FieldInput cases[] = {
        {"a decimal full stop", "12.5", false, "12.50"},
        {"a decimal comma", "12,5", false, "12.50"},
        {"a leading mark", ",5", false, "0.50"},
        {"a trailing mark", "12.", false, "12.00"},
        {"a thousand grouped with a full stop", "1.000", false, "1.00"},
        {"a thousand grouped with a comma", "1,000", false, "1.00"},
        {"grouping and a decimal comma", "1.234,5", false, "1.23"}, // the second mark is refused
        {"grouping and a decimal full stop", "1,234.5", false, "1.23"},
        {"a blank as a grouping mark", "1 5", false, "15.00"}, // the blank is refused
        {"two marks in a row", "1..5", false, "1.50"},
        {"twenty digits", "99999999999999999999", false, "60.00"},
        {"beyond a double", huge, false, "60.00"},
        {"beyond a double, pasted", huge, true, "60.00"},
        {"an exponent", "5e1", false, "51.00"}, // the e is refused
        {"a pasted number with a full stop", "12.5", true, "12.50"},
        {"a pasted number with a comma", "12,5", true, "12.50"},
        {"a pasted grouped number", "1.234,56", true, "0.00"}, // refused whole: the field is empty
        {"pasted text with a unit", "12.5 V", true, "0.00"},
        {"pasted letters", "abc", true, "0.00"},
        {"pasted full-width digits", "１２", true, "0.00"},
        {"pasted with several marks", "3.3.3", true, "0.00"},
    };
    SetpointSpinBox* field = window->e_set_v;
    QLineEdit* editor = field->findChild<QLineEdit*>();
    for (const FieldInput& c : cases) {
        SCOPED_TRACE(c.what);
        // Focus and a cleared editor for each case, so no text from the case before leaks in.
        field->setFocus();
        editor->clear();
        if (c.paste) {
            QApplication::clipboard()->setText(c.input);
            // Ctrl+V is sent to the spin box itself, which passes it to its editor.
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        } else {
            QTest::keyClicks(field, c.input);
        }
        QTest::mouseClick(window->b_set_V, Qt::LeftButton);
        // A copy of `committed`, because `replace` changes the string it is called on.
        QString shown = c.committed;
        EXPECT_EQ(field->text().toStdString(), shown.replace('.', mark).toStdString());
        // `value_or` turns an empty queue into an empty line, so a missing command fails the
        // comparison instead of throwing.
        EXPECT_EQ(CommandQueue.TakeFirst().value_or(QueuedCommand{}).line,
                  CmdSetVoltagePrefix + c.committed.toStdString());
        // The field reads its own text back as the same number.
        QTest::mouseClick(window->b_set_V, Qt::LeftButton);
        // The second click parses the field's own locale-formatted text, so it must produce the
        // same command.
        EXPECT_EQ(CommandQueue.TakeFirst().value_or(QueuedCommand{}).line,
                  CmdSetVoltagePrefix + c.committed.toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, SpinFieldsInLocale,
                         ::testing::Values("de_DE.UTF-8", "en_US.UTF-8", "C"),
                         [](const auto& info) {
                             // The test name is the locale up to its first dot: "de_DE.UTF-8"
                             // becomes "de_DE", and "C", having no dot, stays "C".
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
