// The window over the run's acquisition: a close that meets a connect, a port that stops taking
// bytes, the commands that wait for a connect, the setpoint fields' wheel, a remote setpoint.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>
#include <optional>

#include "SimWindowFixture.h"
#include "protocol/Protocol.h"
#include "support/LogCount.h"
#include "support/posix/MqttBroker.h"
#include "support/posix/PeerResponder.h"
#include "support/posix/PtyPeer.h"
#include "ui/SetpointSpinBox.h"
#include "ui/TrendChart.h"

namespace {

// ---- Closing ---------------------------------------------------------------------------------

TEST_F(SimWindowTest, ACloseWhileAConnectWaitsForThePreviousWorkerEndsThatConnect) {
    // Each reply takes 800 ms, so the second connect waits for the first worker's poll.
    StartSim(16, {"--delay-ms", "800"});
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    ASSERT_TRUE(PumpFor([&] { return testsupport::CountOf(Transcript(), CmdReadAll) >= 2; }));
    const std::string settings = testsupport::ReadFile(dir.Path() + "config.ini");
    const QString memo = window->mm1->toPlainText();
    // A speed that a connect which went on would save.
    window->c_bt->setCurrentText("9600");

    // The close arrives while the connect processes messages, waiting for the worker's end.
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    const SeenBox box = Connect();

    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(Worker.load(), nullptr);
    EXPECT_FALSE(box.shown) << box.text.toStdString();
    EXPECT_EQ(testsupport::CountOf(Transcript(), CmdIdentify), 1u)
        << "a transaction after the close";
    EXPECT_EQ(testsupport::ReadFile(dir.Path() + "config.ini"), settings);
    EXPECT_EQ(window->mm1->toPlainText(), memo);
}

TEST_F(SimWindowTest, APortThatStopsTakingBytesFailsEachSendAtItsLimitAndTheWindowStillCloses) {
    constexpr int kPort = 132;
    serialtest::PtyPeer peer;
    peer.LinkAs(dir.Path(), kPort);
    std::optional<serialtest::PeerResponder> supply;
    supply.emplace(peer, [](const std::string& line) -> std::optional<std::string> {
        return line == CmdIdentify ? "PSU,SIM,1,SN1,V1.0,XYZ3010N\n" : "5.00,0.50,2.50\n";
    });
    ComPortName = "COM" + std::to_string(kPort);
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() >= 1; }));

    supply.reset();
    peer.StopReading(); // a wedged adapter: the port takes no more bytes
    // The send that finds the queue full fails at its limit; the port's close drops what the
    // queue holds (it never waits for it to drain), so later sends wait for a reply in vain,
    // each within its limit too.
    ASSERT_TRUE(PumpFor([&] {
        return testsupport::LogCount(dir.Path(), "COMM", "send bad.") >= 1;
    })) << "a write waited beyond the transaction's limit";
    CloseWindow();
    EXPECT_EQ(Worker.load(), nullptr);
}

// ---- Commands that wait for a connect --------------------------------------------------------

TEST_F(SimWindowTest, CommandsQueuedBeforeAConnectAreShownUntilSent) {
    StartSim(17);
    OpenMainWindow();
    const QLabel* pending = window->pendingCommands;
    EXPECT_TRUE(pending->text().isEmpty());
    auto places = Places(*window);
    places.erase(pending->objectName());

    window->e_set_v->setFocus();
    window->e_set_v->findChild<QLineEdit*>()->setText("30");
    window->b_set_V->click();
    window->b_data_1->click();
    window->b_data_2->click();

    // Seen without hovering: on the window itself, inside it, and naming the lines.
    EXPECT_TRUE(pending->isVisible());
    EXPECT_TRUE(
        window->rect().contains(QRect(pending->mapTo(window.get(), QPoint()), pending->size())));
    const QString text = pending->text();
    EXPECT_TRUE(text.startsWith("连接后发送：")) << text.toStdString();
    EXPECT_TRUE(text.contains("SOUR:VOLT 30.00")) << text.toStdString();
    EXPECT_TRUE(text.contains("SOUR:APPLY M1")) << text.toStdString();
    EXPECT_TRUE(text.contains("共 3 条")) << text.toStdString();
    auto placesAfter = Places(*window);
    placesAfter.erase(pending->objectName());
    EXPECT_EQ(placesAfter, places) << "a control moved";

    ASSERT_FALSE(Connect().shown);
    ASSERT_TRUE(PumpFor([&] { return pending->text().isEmpty(); }, 15000))
        << pending->text().toStdString();
    EXPECT_EQ(testsupport::CountOf(Transcript(), "SOUR:APPLY M2"), 1u);
}

// ---- The setpoint fields' wheel --------------------------------------------------------------

void Turn(SetpointSpinBox* field, int angle) {
    QWheelEvent event(QPointF(5, 5), field->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(field, &event);
}

struct WheelCase {
    const char* what;
    std::vector<int> angles; // each event's angle, in eighths of a degree
    const char* shown;       // the field's text afterwards, from 10.00
};

TEST_F(SimWindowTest, TheSetpointWheelStepsOncePerNotchHoweverFinelyTheNotchArrives) {
    OpenMainWindow();
    const WheelCase cases[] = {
        {"one notch", {120}, "10.01"},
        {"three notches at once", {360}, "10.03"},
        {"a notch in eight parts", {15, 15, 15, 15, 15, 15, 15, 15}, "10.01"},
        {"less than a notch", {40, 40}, "10.00"},
        {"a notch and a half in thirds", {60, 60, 60}, "10.01"},
        {"back down in parts", {-60, -60}, "9.99"},
        {"a turn back drops the part forward", {100, -30, -90}, "9.99"},
    };
    for (const WheelCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetpointSpinBox* field = window->e_set_i;
        field->setValue(10);
        Turn(field, 120);
        Turn(field, -120); // ends any part-notch of the case before
        for (const int angle : c.angles)
            Turn(field, angle);
        EXPECT_EQ(field->text(), c.shown);
    }
}

// ---- Remote control ---------------------------------------------------------------------------
TEST_F(SimWindowTest, ARemoteSetpointIsSentAndShownWithItsTimeAndOrigin) {
    testsupport::MosquittoBroker broker;
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.Port();
    settings.prefix = "line/3";
    Publishing = settings;
    RemoteCommanding = RemoteSettings{std::nullopt, 2.5, true};
    StartSim(5);
    OpenMainWindow();
    EXPECT_TRUE(window->remoteState->text().startsWith(QStringLiteral("远程控制已开启")));
    EXPECT_TRUE(window->remoteState->toolTip().contains(QStringLiteral("电流 2.50A")));
    ASSERT_FALSE(Connect().shown);
    ASSERT_TRUE(PumpFor([this] { return window->Session().Remote()->Listening(); }));

    testsupport::MqttPublishingClient commander(broker.Port());
    ASSERT_TRUE(commander.Publish("line/3/set/voltage", R"({"value": 12.5, "id": "7"})"));
    ASSERT_TRUE(PumpFor([this] {
        return window->mm1->toPlainText().contains(QStringLiteral(" remote:7 SOUR:VOLT 12.50 -> "));
    })) << window->mm1->toPlainText().toStdString();
    EXPECT_NE(Transcript().find("SOUR:VOLT 12.50"), std::string::npos);
    // A refused one never reaches the supply; the list says it, with its code.
    ASSERT_TRUE(commander.Publish("line/3/set/current", R"({"value": 3, "id": "8"})"));
    ASSERT_TRUE(commander.Publish("line/3/set/current", R"({"value": 2, "id": "9"})"));
    ASSERT_TRUE(PumpFor([this] { return window->mm1->toPlainText().contains("remote:9"); }));
    EXPECT_TRUE(window->mm1->toPlainText().contains(" remote:8 refused above_ceiling（"))
        << window->mm1->toPlainText().toStdString();
    EXPECT_EQ(Transcript().find("SOUR:CURR 3.00"), std::string::npos);
    CloseWindow();
}

} // namespace
