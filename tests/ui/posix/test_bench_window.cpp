// The window of a bench: a tab per supply over the same panel, an overview of them all, every
// supply connected and closed together.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <map>
#include <qcustomplot.h>

#include "WindowFixture.h"
#include "reliability/RecordingFile.h"
#include "session/Bench.h"
#include "support/posix/Process.h"
#include "ui/BenchOverview.h"
#include "ui/BenchWindow.h"
#include "ui/SequenceDialog.h"
#include "ui/SetpointSpinBox.h"
#include "ui/TrendChart.h"

namespace {

namespace fs = std::filesystem;

// The program's own family on COM41 (named dut) and a KA supply on COM42 (heater).
class BenchWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppDir = dir.Path();
        dut.emplace(
            dir.Path(), 41,
            std::vector<std::string>{"--noise", "0", "--transcript", dir.Path() + "dut.txt"});
        heater.emplace(dir.Path(), 42,
                       std::vector<std::string>{"--family", "ka", "--noise", "0", "--transcript",
                                                dir.Path() + "heater.txt"});
        ComPortName = "COM41";
        ComBaudRate = 115200;
        Supply = SupplySettings{};
        Supply.name = "dut";
        testsupport::WriteFile(
            dir.Path() + "bench.ini",
            // Nothing answers on COM49: it comes before the heater, which it must not hold up.
            "[supply 2]\r\nname=ghost\r\nport=COM49\r\nbaud=9600\r\n"
            "[supply 3]\r\nname=heater\r\nport=COM42\r\nbaud=9600\r\ndriver=ka\r\n");
        window = std::make_unique<BenchWindow>(LoadBenchPlaces());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        if (window && window->isVisible())
            window->close();
        window.reset();
        dut.reset();
        heater.reset();
    }
    TFrmMain& Panel(std::size_t index) const { return *window->Panels().at(index); }
    bool Acquiring(std::size_t index) const { return Panel(index).Session().Workers().Running(); }
    QString Cell(int row, int column) const {
        const QTableWidgetItem* item = window->overview->supplies->item(row, column);
        return item ? item->text() : QString();
    }
    // The recording named by the supply, as it stands.
    reliability::RecordingFile RecordingOf(const std::string& name) const {
        if (fs::exists(dir.Path() + "Data"))
            for (const auto& entry : fs::recursive_directory_iterator(dir.Path() + "Data"))
                if (entry.path().filename().string().ends_with("_" + name + ".csv"))
                    return reliability::ReadRecording(entry.path().string());
        return {};
    }

    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    std::optional<testsupport::SimProcess> dut, heater;
    std::unique_ptr<BenchWindow> window;
};

TEST_F(BenchWindowTest, ATabPerSupplyShowsTheSamePanelAndTheWindowGrowsByTheStripOnly) {
    QTabBar* tabs = window->tabs;
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("dut"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("ghost"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("heater"));
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("总览"));
    // Every control of a supply's panel is where the window of one supply has it.
    TFrmMain alone;
    alone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
    const std::map<QString, QRect> expected = Places(alone);
    for (std::size_t index : {0u, 2u}) {
        window->tabs->setCurrentIndex(static_cast<int>(index));
        for (const auto& [name, place] : Places(Panel(index)))
            EXPECT_EQ(place, expected.at(name)) << "panel " << index << ": " << name.toStdString();
    }
    EXPECT_EQ(window->height(), alone.height() + tabs->height());
    EXPECT_EQ(window->width(), alone.width());
    EXPECT_EQ(Panel(0).mapTo(window.get(), QPoint(0, 0)), QPoint(0, tabs->height()));
    // Each panel preselects its own supply's port and speed.
    EXPECT_EQ(Panel(0).c_com->currentText(), QStringLiteral("COM41"));
    EXPECT_EQ(Panel(2).c_com->currentText(), QStringLiteral("COM42"));
    EXPECT_EQ(Panel(2).c_bt->currentText(), QStringLiteral("9600"));
    tabs->setCurrentIndex(3);
    EXPECT_TRUE(window->overview->isVisible());
}

TEST_F(BenchWindowTest, ConnectAllAcquiresEverySupplyAndTheOverviewFollowsThem) {
    window->tabs->setCurrentIndex(3);
    BenchOverview* overview = window->overview;
    EXPECT_EQ(Cell(0, 1), QStringLiteral("未连接"));
    BoxAnswerer answerer;
    overview->b_connect_all->click();
    ASSERT_TRUE(Acquiring(0) && Acquiring(2)) << Panel(2).mm1->toPlainText().toStdString();
    // The silent one is said in its row and its tab, never in a box that holds up the next.
    EXPECT_FALSE(answerer.seen.shown) << answerer.seen.informative.toStdString();
    EXPECT_EQ(Cell(1, 1), QStringLiteral("连接失败"));
    EXPECT_FALSE(window->overview->supplies->item(1, 1)->toolTip().isEmpty());
    EXPECT_TRUE(Panel(1).mm1->toPlainText().contains(QStringLiteral("连接失败：")));
    ASSERT_TRUE(PumpFor([&] {
        return overview->voltages->graph(0)->dataCount() >= 2 &&
               overview->voltages->graph(2)->dataCount() >= 2;
    }));
    for (int row : {0, 2}) {
        EXPECT_EQ(Cell(row, 1), QStringLiteral("采集中")) << row;
        EXPECT_FALSE(Cell(row, 2).isEmpty()) << row;
    }
    EXPECT_EQ(Cell(2, 0), QStringLiteral("heater"));
    EXPECT_EQ(Cell(2, 5), QStringLiteral("关")) << "the KA supply reports its output";
    EXPECT_EQ(overview->voltages->graph(2)->name(), QStringLiteral("heater"));
    // Each supply records in a file of its own name, and only its own lines reach it.
    EXPECT_TRUE(PumpFor([&] { return RecordingOf("heater").rows.size() >= 2; }));
    EXPECT_TRUE(PumpFor([&] { return RecordingOf("dut").rows.size() >= 2; }));
    Panel(2).e_set_v->findChild<QLineEdit*>()->setText("6");
    Panel(2).b_set_V->click();
    ASSERT_TRUE(PumpFor([&] {
        return testsupport::ReadFile(dir.Path() + "heater.txt").find("VSET1:6.00") !=
               std::string::npos;
    }));
    EXPECT_EQ(testsupport::ReadFile(dir.Path() + "dut.txt").find("6.00"), std::string::npos);

    overview->b_disconnect_all->click();
    EXPECT_FALSE(Acquiring(0) || Acquiring(2));
    EXPECT_TRUE(PumpFor([&] { return Cell(0, 1) == QStringLiteral("未连接"); }));
    EXPECT_TRUE(Cell(0, 2).isEmpty()) << "a stale reading is not shown as live";
}

// The close trips a sequence running on one supply and ends every supply's acquisition.
TEST_F(BenchWindowTest, TheCloseTripsARunningSequenceAndClosesEverySupply) {
    window->overview->b_connect_all->click();
    ASSERT_TRUE(Acquiring(0) && Acquiring(2));
    TFrmMain& heaterPanel = Panel(2);
    heaterPanel.b_sequence->click();
    SequenceDialog* dialog = heaterPanel.Sequences();
    ASSERT_NE(dialog, nullptr);
    const std::string file = dir.Path() + "hold.csv";
    testsupport::WriteFile(file, "step,voltage_V,current_A,seconds\nhold,5.00,1.00,60\n");
    dialog->LoadFile(QString::fromStdString(file));
    QTest::keyClicks(dialog->unitEdit, "SN-1");
    QTest::keyClick(dialog->unitEdit, Qt::Key_Return);
    ASSERT_TRUE(PumpFor([&] {
        return testsupport::ReadFile(dir.Path() + "heater.txt").find("VSET1:5.00") !=
               std::string::npos;
    }));

    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(Acquiring(0) || Acquiring(2));
    const std::string wire = testsupport::ReadFile(dir.Path() + "heater.txt");
    EXPECT_NE(wire.find("VSET1:0.00", wire.find("VSET1:5.00")), std::string::npos)
        << "the trip reached the heater\n"
        << wire;
    for (const char* name : {"dut", "heater"})
        EXPECT_EQ(RecordingOf(name).tail, "") << name;
}

// A supply's charts on a tab not shown keep their points and are drawn once the tab is shown.
TEST_F(BenchWindowTest, ChartsOfATabNotShownAreDrawnOnlyOnceItIsShown) {
    window->overview->b_connect_all->click();
    ASSERT_TRUE(Acquiring(0) && Acquiring(2));
    TrendChart* hidden = Panel(2).cht1;
    int redraws = 0;
    // Counted only while the test runs: the window's close after it redraws too.
    QObject counting;
    QObject::connect(hidden, &QCustomPlot::afterReplot, &counting, [&redraws] { ++redraws; });
    window->tabs->setCurrentIndex(0);
    const auto readings = [&] { return Panel(2).Readings().Data().Size(); };
    const std::size_t before = readings();
    ASSERT_TRUE(PumpFor([&] { return readings() >= before + 2; }));
    EXPECT_EQ(redraws, 0) << "drawn on a tab nobody sees";
    window->tabs->setCurrentIndex(2);
    EXPECT_TRUE(PumpFor([&] { return redraws > 0; }));
}

} // namespace
