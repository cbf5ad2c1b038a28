/*
 * Tests of the main window against a simulated supply, from creation through connect, polling,
 * closing and a second connect. Each test registers a supply as a COM port with `StartSim` or
 * links a port with `LinkPort`, then calls `OpenMainWindow`, and most then call `Connect`, whose
 * returned box tells whether anything was shown. The window, the `Worker` pointer, `CommandQueue`,
 * `ComPortName` and `ComBaudRate` are the state the tests inspect. The helpers read a combo's
 * list, collect the six action buttons and reach the line editor inside a setpoint field.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <map>

#include "SimWindowFixture.h"
#include "drivers/SupplySettings.h"
#include "ui/SetpointSpinBox.h"
#include "ui/TrendChart.h"

namespace {

// Keeps index order, so a test can compare the order in which ports and speeds are listed, not
// just their presence.
QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// The six buttons whose enabled state the tests check; `b_disconnect` is deliberately left out.
QList<QPushButton*> Buttons(TFrmMain& w) {
    return {w.b1, w.b_data_1, w.b_data_2, w.b_data_3, w.b_set_V, w.b_set_I};
}

// Takes the first child `QLineEdit` of the spin field; typing into it sets the text that the set
// button commits.
QLineEdit* Editor(SetpointSpinBox* field) {
    return field->findChild<QLineEdit*>();
}

// Returns false at the first disabled button and true only when all six are enabled.
bool AllEnabled(TFrmMain& w) {
    for (QPushButton* b : Buttons(w))
        if (!b->isEnabled())
            return false;
    return true;
}

} // namespace

TEST_F(SimWindowTest, CreationFillsListsPreselectsSettingsAndStartsEmpty) {
    // Both links point at `/dev/null` in the temporary ports directory, which is enough to be
    // listed. COM5 is linked first, yet COM2 is expected ahead of it.
    LinkPort(5, "/dev/null");
    LinkPort(2, "/dev/null");
    // The saved name is lower case, but the list shows "COM5" and that entry must still be the one
    // preselected.
    ComPortName = "com5"; // letter case does not matter
    ComBaudRate = 19200;
    OpenMainWindow();

    const QStringList ports = Items(window->c_com);
    ASSERT_GE(ports.indexOf("COM2"), 0);
    EXPECT_LT(ports.indexOf("COM2"), ports.indexOf("COM5"));
    EXPECT_EQ(window->c_com->currentText(), "COM5");
    // The speed list is exactly these three values; 19200 is chosen because it is the saved
    // `ComBaudRate`.
    EXPECT_EQ(Items(window->c_bt), QStringList({"9600", "19200", "115200"}));
    EXPECT_EQ(window->c_bt->currentText(), "19200");
    for (QLineEdit* e : {window->show_v, window->show_I, window->show_w})
        EXPECT_EQ(e->text(), "0.00");
    EXPECT_EQ(window->e_set_v->text(), "0.00");
    EXPECT_EQ(window->e_set_i->text(), "0.00");
    EXPECT_TRUE(window->mm1->toPlainText().isEmpty());
    EXPECT_TRUE(AllEnabled(*window));
    // Creating the window leaves the poll command at the program's own family's query.
    EXPECT_EQ(PollCommand, "READ:ALL?");
    const QStringList titles = {"电压", "电流", "功率"};
    const TrendChart* charts[] = {window->cht1, window->cht2, window->cht3};
    // Before any connect, the charts are titled, hold no points, and have a left axis from 0 to 0
    // until a connect sets the ratings.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(charts[i]->Series()->name(), titles[i]);
        EXPECT_EQ(charts[i]->Series()->dataCount(), 0);
        EXPECT_EQ(charts[i]->LeftMinimum(), 0);
        EXPECT_EQ(charts[i]->LeftMaximum(), 0);
    }
}

TEST_F(SimWindowTest, ConnectIdentifiesShowsFirstReadingSavesSettingsAndStartsWorker) {
    StartSim(7);
    OpenMainWindow();
    const SeenBox box = Connect();
    EXPECT_FALSE(box.shown) << box.text.toStdString();

    const QStringList memo = window->mm1->toPlainText().split('\n');
    // Five lines for this family: model, serial number, version and the two ratings. Another
    // driver adds lines above these.
    ASSERT_EQ(memo.size(), 5);
    EXPECT_EQ(memo[0], "型号: PSU3010N");
    EXPECT_TRUE(memo[1].startsWith("序列号: SN")) << memo[1].toStdString();
    EXPECT_EQ(memo[2], "版本号: V1.0");
    EXPECT_EQ(memo[3], "额定最大电压: 30V");
    EXPECT_EQ(memo[4], "额定最大电流: 10A");
    const TrendChart* charts[] = {window->cht1, window->cht2, window->cht3};
    // The power maximum is the product of the two ratings: 30 V × 10 A = 300.
    const double maxima[] = {30, 10, 300};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(charts[i]->LeftMaximum(), maxima[i]);
        EXPECT_EQ(charts[i]->yAxis->range(), QCPRange(0, maxima[i]));
    }
    EXPECT_NE(window->show_v->text(), "0.00"); // the simulated supply starts on its first preset
    // The reading taken during the connect reaches the read-outs, but no chart point.
    EXPECT_EQ(window->cht1->Series()->dataCount(), 0) << "the connect reading is not plotted";
    EXPECT_NE(Worker.load(), nullptr);
    EXPECT_TRUE(AllEnabled(*window));
    // The settings are written byte for byte as shown, with CRLF line ends and the keys as they
    // stand.
    EXPECT_EQ(testsupport::ReadFile(dir.Path() + "config.ini"),
              "[com Info]\r\ncom=COM7\r\nbaut=115200\r\n");

    // The worker's first point arrives one interval later, as sample 1.
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() >= 1; }));
    // Keys count worker samples from 1, so the first plotted point sits at x = 1.
    EXPECT_EQ(window->cht1->Series()->data()->begin()->key, 1);
    // Each sample adds one point to every chart, so the power chart keeps pace with the voltage
    // chart.
    EXPECT_EQ(window->cht3->Series()->dataCount(), window->cht1->Series()->dataCount());
}

TEST_F(SimWindowTest, ASupplyOfAnotherFamilyIsNamedInTheDeviceInformationAndPlotted) {
    // Restores the global `Supply` when the test ends, even after a failed assertion, so later
    // tests start from defaults.
    struct SupplyBack {
        ~SupplyBack() { Supply = SupplySettings{}; }
    } supplyBack;
    // The scpi driver on channel 1; the simulated supply is started in the matching family.
    Supply.driver = "scpi";
    Supply.channel = 1;
    StartSim(9, {"--family", "scpi"});
    OpenMainWindow();
    const SeenBox box = Connect();
    EXPECT_FALSE(box.shown) << box.text.toStdString();

    const QStringList memo = window->mm1->toPlainText().split('\n');
    // Driver, vendor and channel come first, then the five lines of the program's own family,
    // eight in all.
    ASSERT_EQ(memo.size(), 8) << window->mm1->toPlainText().toStdString();
    EXPECT_EQ(memo[0], "驱动: scpi");
    EXPECT_EQ(memo[1], "厂商: SIM");
    EXPECT_EQ(memo[2], "通道: 1");
    EXPECT_EQ(memo[3], "型号: PSU3010N");
    EXPECT_EQ(memo[6], "额定最大电压: 30V");
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() >= 1; }));
    // This family is polled with `MEAS:VOLT?` rather than `READ:ALL?`.
    EXPECT_NE(Transcript().find("MEAS:VOLT?"), std::string::npos) << Transcript();
}

TEST_F(SimWindowTest, SinglePresetSupplyDisablesPresetsTwoAndThree) {
    // The model's trailing lower-case letter leaves only preset 1; 30 V × 5 A sets the power axis
    // to 150.
    StartSim(8, {"--model", "PSU3005a"});
    OpenMainWindow();
    EXPECT_FALSE(Connect().shown);
    EXPECT_FALSE(window->b_data_2->isEnabled());
    EXPECT_FALSE(window->b_data_3->isEnabled());
    for (QPushButton* b : {window->b1, window->b_data_1, window->b_set_V, window->b_set_I})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(window->cht3->LeftMaximum(), 150);
}

TEST_F(SimWindowTest, QueuedLinesReachTheSupplyInOrderOnePerCycle) {
    StartSim(9);
    OpenMainWindow();
    // Queued before the connect: sent by the worker that the connect starts.
    QTest::mouseClick(window->b_data_2, Qt::LeftButton);
    window->e_set_v->setFocus();
    Editor(window->e_set_v)->setText("12.5");
    QTest::mouseClick(window->b_set_V, Qt::LeftButton);
    ASSERT_FALSE(Connect().shown);

    ASSERT_TRUE(PumpFor([&] { return Transcript().find("SOUR:VOLT 12.50") != std::string::npos; }));
    ASSERT_TRUE(PumpFor([&] { return window->show_v->text() == "12.50"; }))
        << window->show_v->text().toStdString();
    const std::string t = Transcript();
    // The order expected is the identity query, then the preset line, then the voltage line.
    const auto idn = t.find("*IDN?"), m2 = t.find("SOUR:APPLY M2"),
               volt = t.find("SOUR:VOLT 12.50");
    ASSERT_NE(m2, std::string::npos);
    EXPECT_LT(idn, m2);
    EXPECT_LT(m2, volt);
    // One poll between the two queued lines.
    EXPECT_NE(t.substr(m2, volt - m2).find("READ:ALL?"), std::string::npos);
}

TEST_F(SimWindowTest, ClosingStopsTheWorkerBeforeTheWindowCloses) {
    // With 800 ms per reply, the close is likely to catch the worker waiting for an answer;
    // `Worker` must be null once the close returns.
    StartSim(10, {"--delay-ms", "800"});
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    ASSERT_NE(Worker.load(), nullptr);
    CloseWindow();
    EXPECT_EQ(Worker.load(), nullptr);
}

TEST_F(SimWindowTest, AKaSupplyStopsMidPollAndTheWindowClosesCleanly) {
    // Its poll is three commands, each after a 50 ms pause: a close finds the worker in one.
    Supply.driver = "ka";
    // The identity string gives the KA driver a model it accepts at connect.
    StartSim(20, {"--family", "ka", "--identity", "KORADKA3005PV2.0"});
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    // Two plotted points show that the worker has completed full three-command polls before the
    // close.
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() >= 2; }));
    CloseWindow();
    EXPECT_EQ(Worker.load(), nullptr);
}

TEST_F(SimWindowTest, ConnectWhileAWorkerRunsReplacesItAndTheNewPointsFollowTheOldOnes) {
    StartSim(11);
    OpenMainWindow();
    const TrendChart* charts[] = {window->cht1, window->cht2, window->cht3};
    // Takes a copy of every chart's (key, value) pairs, so later snapshots can be compared with
    // it.
    auto pointsOf = [&] {
        std::vector<std::vector<std::pair<double, double>>> all;
        for (const TrendChart* chart : charts) {
            all.emplace_back();
            for (const QCPGraphData& point : *chart->Series()->data())
                all.back().emplace_back(point.key, point.value);
        }
        return all;
    };
    // True when `prefix` equals the start of `whole`; an empty prefix always passes.
    auto isPrefix = [](const auto& prefix, const auto& whole) {
        return prefix.size() <= whole.size() &&
               std::equal(prefix.begin(), prefix.end(), whole.begin());
    };
    ASSERT_FALSE(Connect().shown);
    ASSERT_TRUE(PumpFor([&] { return window->cht3->Series()->dataCount() >= 2; }));
    const auto whileFirstRuns = pointsOf();

    // A second connect while the first worker runs; it must replace that worker and not add a
    // second one.
    ASSERT_FALSE(Connect().shown);
    EXPECT_NE(Worker.load(), nullptr);
    // The device information is the new connect's alone.
    EXPECT_EQ(window->mm1->toPlainText().count("型号: "), 1);
    // The first worker has ended; the second one's first point is a second away.
    const auto firstWorker = pointsOf();
    // Waits for two points from the new worker beyond the snapshot taken as it started.
    ASSERT_TRUE(PumpFor(
        [&] { return window->cht3->Series()->dataCount() >= int(firstWorker[2].size()) + 2; }));

    const auto both = pointsOf();
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(charts[c]->objectName().toStdString());
        EXPECT_TRUE(isPrefix(whileFirstRuns[c], firstWorker[c]));
        EXPECT_TRUE(isPrefix(firstWorker[c], both[c])) << "the first worker's points stay";
        // Keys must rise strictly along the whole series, across the change of worker.
        for (std::size_t i = 1; i < both[c].size(); ++i)
            EXPECT_LT(both[c][i - 1].first, both[c][i].first) << "x runs on at point " << i;
        ASSERT_GT(both[c].size(), firstWorker[c].size());
        // The new worker continues numbering where the old one stopped: if the old last key was 3,
        // the new first key is 4.
        EXPECT_EQ(both[c][firstWorker[c].size()].first, firstWorker[c].back().first + 1);
    }
}
