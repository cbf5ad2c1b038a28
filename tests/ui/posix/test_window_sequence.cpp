// The test sequence dialog over a connected window: a scanned serial and Enter start a run that
// ends with its verdict and its report, and a limit failure trips the supply.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "SimWindowFixture.h"
#include "support/LogCount.h"
#include "ui/SequenceDialog.h"

namespace {

// Binary mode writes the text byte for byte, with no line-ending translation. The temporary stream
// closes at the end of the statement, so the file is complete before its path is returned for
// LoadFile.
std::string WriteSequence(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The reports written under AppDir/Reports, their paths in order.
std::vector<std::string> Reports(const std::string& appDir) {
    std::vector<std::string> names;
    // The root is built by string concatenation, so appDir must already end in a separator, as
    // dir.Path() does wherever it is joined to a file name in these tests.
    const std::filesystem::path root = appDir + "Reports";
    // With no Reports folder yet the list is empty, and the recursive iterator is never built on a
    // missing path.
    if (std::filesystem::exists(root))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                names.push_back(entry.path().string());
    // The sort fixes the indexes the tests read. Each run writes an .html and a .json, and ".html"
    // sorts before ".json". So after two runs, index 0 is the first run's HTML and index 2 is the
    // second run's.
    std::sort(names.begin(), names.end());
    return names;
}

// Direct children of pnl1 have geometries in pnl1's coordinates, so they can be compared with each
// other and with pnl1->rect().
TEST_F(SimWindowTest, TheSequenceButtonSitsInFreeRoomOfThePanel) {
    OpenMainWindow();
    // Checked first, so the overlap checks below concern a button that is actually on screen.
    ASSERT_TRUE(window->b_sequence->isVisible());
    for (const QWidget* sibling :
         window->pnl1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (sibling == window->b_sequence)
            continue;
        // The sibling's object name in the message shows which control the button overlaps.
        EXPECT_FALSE(sibling->geometry().intersects(window->b_sequence->geometry()))
            << sibling->objectName().toStdString();
    }
    EXPECT_TRUE(window->pnl1->rect().contains(window->b_sequence->geometry()));
}

TEST_F(SimWindowTest, AScannedSerialAndEnterRunASequenceToItsVerdictAndReport) {
    StartSim(17);
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    window->b_sequence->click();
    // The click above opened the dialog, and Sequences() hands it back for the test to drive.
    SequenceDialog* dialog = window->Sequences();
    ASSERT_NE(dialog, nullptr);
    // The offscreen platform has no window manager to activate the dialog as it opens.
    QApplication::setActiveWindow(dialog);
    // The focus check below is only meaningful once the dialog is the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    EXPECT_EQ(QApplication::focusWidget(), dialog->unitEdit) << "a scanner types into the serial";
    EXPECT_FALSE(dialog->startButton->isEnabled()) << "no file, nothing to start";

    // 5 V through the simulated 10 ohm load: 0.5 A.
    dialog->LoadFile(QString::fromStdString(
        WriteSequence(dir.Path() + "pass.csv", "step,voltage_V,current_A,seconds,i_max_A\n"
                                               "set,5.00,1.00,2,\n"
                                               "hold,,,2,0.6\n")));
    // The header line is not a step, so the two data lines give two rows.
    ASSERT_EQ(dialog->stepsTable->rowCount(), 2);
    // Row 1 is the hold step, and its limit column shows i_max_A 0.6 formatted with two decimals.
    EXPECT_EQ(dialog->stepsTable->item(1, 7)->text(), QStringLiteral("电流 ≤ 0.60 A"));
    EXPECT_TRUE(dialog->startButton->isEnabled());
    QTest::keyClicks(dialog->unitEdit, "SN-7");
    // Return in the serial field starts the run without a press on the start button.
    QTest::keyClick(dialog->unitEdit, Qt::Key_Return);
    // Start is disabled while the run goes on, so a second Return cannot begin an overlapping run.
    EXPECT_FALSE(dialog->startButton->isEnabled());
    // Nothing but the run sets the supply while it goes on.
    for (const QPushButton* button : {window->b_set_V, window->b_set_I, window->b_data_1})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    // Row 0, the set step, must show the running mark in column 1 before the verdict is awaited.
    ASSERT_TRUE(PumpFor([&] {
        return dialog->stepsTable->item(0, 1)->text() == QStringLiteral("▶ 运行中");
    })) << "the running step is marked";
    // The wait is widened to 20000 ms to cover the two steps' 2 + 2 seconds. On a timeout the
    // message label says why the run never ended.
    ASSERT_TRUE(PumpFor([&] { return !dialog->verdictLabel->text().isEmpty(); }, 20000))
        << dialog->messageLabel->text().toStdString();
    EXPECT_EQ(dialog->verdictLabel->text(), QStringLiteral("PASS"));
    EXPECT_TRUE(dialog->reportButton->isEnabled());
    for (int row : {0, 1})
        EXPECT_EQ(dialog->stepsTable->item(row, 1)->text(), QStringLiteral("PASS"));
    EXPECT_TRUE(window->b_set_V->isEnabled()) << "the window's setpoints are back";
    std::vector<std::string> reports = Reports(dir.Path());
    // One run leaves exactly two report files, and sorting puts its HTML first.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("_SN-7.html"), std::string::npos) << reports[0];
    const std::string transcript = Transcript();
    // The set step's current and voltage reach the wire with two decimals, as 1.00 and 5.00.
    EXPECT_NE(transcript.find("SOUR:CURR 1.00"), std::string::npos);
    EXPECT_NE(transcript.find("SOUR:VOLT 5.00"), std::string::npos);

    // The next unit fails: 0.5 A is above 0.3 A once the second has settled.
    dialog->LoadFile(QString::fromStdString(
        WriteSequence(dir.Path() + "fail.csv", "step,voltage_V,seconds,settle_seconds,i_max_A\n"
                                               "hold,5.00,10,1,0.3\n")));
    QTest::keyClicks(dialog->unitEdit, "SN-8"); // replaces the selected serial
    QTest::keyClick(dialog->unitEdit, Qt::Key_Return);
    // The single hold step lasts 10 seconds, so the same widened wait applies.
    ASSERT_TRUE(PumpFor([&] { return !dialog->verdictLabel->text().isEmpty(); }, 20000));
    EXPECT_EQ(dialog->verdictLabel->text(), QStringLiteral("FAIL"));
    EXPECT_EQ(dialog->stepsTable->item(0, 1)->text(), QStringLiteral("FAIL"));
    // The failure names the step, the column and its limit of 0.3, and the reading of 0.5 A, which
    // is 5 V over the simulated 10 ohm load.
    EXPECT_EQ(dialog->failureLabel->text(),
              QStringLiteral("超限：hold，电流上限 i_max_A 0.3 A，读数 0.5 A"));
    // The trip to 0.00 V may reach the transcript after the verdict is shown, so it is pumped for
    // rather than checked at once.
    ASSERT_TRUE(PumpFor([&] { return Transcript().find("SOUR:VOLT 0.00") != std::string::npos; }))
        << "the trip reaches the supply";
    reports = Reports(dir.Path());
    // A failed run still writes its two reports, so there are 4 in all, with SN-8's HTML sorted to
    // index 2.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_NE(reports[2].find("_SN-8.html"), std::string::npos) << reports[2];
    CloseWindow();
}

// The window's close and a press on 连接 during a run: the trip is on the wire before the worker
// stops, and the report names the recording that holds the run's rows.
struct RunCutShortCase {
    // Used as the test name suffix by the instantiation below.
    const char* name;
    bool close; // else a connect
};

class RunCutShort : public SimWindowTest, public ::testing::WithParamInterface<RunCutShortCase> {};

TEST_P(RunCutShort, TripsTheSupplyFirstAndReportsTheRunAbortedWithItsRecording) {
    StartSim(18);
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    window->b_sequence->click();
    SequenceDialog* dialog = window->Sequences();
    dialog->LoadFile(QString::fromStdString(
        WriteSequence(dir.Path() + "long.csv", "step,voltage_V,seconds\nhold,3,600\n")));
    dialog->startButton->click();
    // The run must have set 3 V on the supply before it is cut, or there would be nothing to trip.
    ASSERT_TRUE(PumpFor([&] { return Transcript().find("SOUR:VOLT 3.00") != std::string::npos; }));
    if (GetParam().close) {
        CloseWindow();
    } else {
        // A second connect while the run goes on ends the run. The window stays open, so the
        // verdict is awaited here; a close gives no window to wait on.
        ASSERT_FALSE(Connect().shown);
        ASSERT_TRUE(PumpFor([&] { return !dialog->verdictLabel->text().isEmpty(); }));
    }
    const std::string wire = Transcript();
    // The search for 0.00 V starts after the 3.00 V command, so only a trip after the run's
    // setpoint counts. If 3.00 is missing, the search starts at npos and fails.
    EXPECT_NE(wire.find("SOUR:VOLT 0.00", wire.find("SOUR:VOLT 3.00")), std::string::npos) << wire;
    const std::vector<std::string> reports = Reports(dir.Path());
    ASSERT_EQ(reports.size(), 2u);
    // No serial was typed, so the JSON report's name carries "unit". It sorts after the run's
    // HTML.
    EXPECT_NE(reports[1].find("_unit.json"), std::string::npos) << reports[1];
    const nlohmann::json json = nlohmann::json::parse(testsupport::ReadFile(reports[1]));
    EXPECT_EQ(json["verdict"], "ABORTED") << json;
    EXPECT_EQ(json["aborted"], "stopped") << json;
    ASSERT_TRUE(json["recording"].is_string()) << json;
    // The recording path is relative to the app directory. The marker "start 1/1" is the first of
    // the sequence's one step.
    EXPECT_NE(testsupport::ReadFile(dir.Path() + json["recording"].get<std::string>())
                  .find("sequence:hold start 1/1"),
              std::string::npos)
        << "the recording of the run's own worker";
    // In the close case the window is already gone, so it is closed only after a connect.
    if (!GetParam().close)
        CloseWindow();
}

INSTANTIATE_TEST_SUITE_P(Ends, RunCutShort,
                         ::testing::Values(RunCutShortCase{"WindowClosed", true},
                                           RunCutShortCase{"ConnectPressed", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimWindowTest, TheStopButtonTripsTheSupplyAndEndsTheRunAborted) {
    StartSim(19);
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    window->b_sequence->click();
    SequenceDialog* dialog = window->Sequences();
    dialog->LoadFile(QString::fromStdString(
        WriteSequence(dir.Path() + "long.csv", "step,voltage_V,seconds\nhold,3,600\n")));
    dialog->startButton->click();
    ASSERT_TRUE(PumpFor([&] { return Transcript().find("SOUR:VOLT 3.00") != std::string::npos; }));
    // Stop is enabled only while the run is in progress.
    ASSERT_TRUE(dialog->stopButton->isEnabled());
    dialog->stopButton->click();
    ASSERT_TRUE(PumpFor([&] { return !dialog->verdictLabel->text().isEmpty(); }));
    EXPECT_EQ(dialog->verdictLabel->text(), QStringLiteral("ABORTED"));
    EXPECT_FALSE(dialog->stopButton->isEnabled());
    EXPECT_TRUE(dialog->startButton->isEnabled());
    // The trip can trail the verdict on the wire, so it is pumped for.
    EXPECT_TRUE(PumpFor([&] { return Transcript().find("SOUR:VOLT 0.00") != std::string::npos; }));
    // An aborted run still writes both of its reports.
    EXPECT_EQ(Reports(dir.Path()).size(), 2u);
    CloseWindow();
}

} // namespace
