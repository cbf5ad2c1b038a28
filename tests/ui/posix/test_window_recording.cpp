// The window's connect gives each worker its recording, with the identified supply; a recording
// that cannot be made shows in the read-outs' tool tip.

#include <QLineEdit>
#include <QPushButton>

#include "SimWindowFixture.h"
#include "common/uCheckAll.h"
#include "support/TestSupport.h"
#include "ui/SetpointSpinBox.h"
#include "ui/TrendChart.h"

namespace {

namespace fs = std::filesystem;

class WindowRecordingTest : public SimWindowTest {
protected:
    // The one recording under AppDir/Data, or empty while there is none.
    std::string RecordingPath(const std::string& extension = ".csv") const {
        const std::string base = dir.Path() + "Data";
        std::vector<std::string> found;
        // The Data directory may not exist until a recording is made; the check keeps the iterator
        // from running on a missing path.
        if (fs::is_directory(base))
            for (const auto& entry : fs::recursive_directory_iterator(base))
                if (entry.path().extension() == extension)
                    found.push_back(entry.path().string());
        // Zero files and more than one both give the empty string, so a stray second recording
        // makes the callers see none.
        return found.size() == 1 ? found.front() : std::string();
    }
};

TEST_F(WindowRecordingTest, AConnectRecordsEveryReadingAndTheSetpointSentWithTheSupplyBeside) {
    Recording = {};
    StartSim(5);
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    window->e_set_v->setValue(12.5);
    window->b_set_V->click();
    // The worker writes the row on its own schedule, so the file and the row are polled for rather
    // than read once.
    ASSERT_TRUE(PumpFor([&] {
        const std::string path = RecordingPath();
        return !path.empty() &&
               testsupport::ReadFile(path).find(",SOUR:VOLT 12.50 -> OK\r\n") != std::string::npos;
    })) << "no row with the setpoint";
    const std::string csv = RecordingPath();
    // Only the tail of the name after its first 17 characters is compared, which ties the file to
    // port COM5.
    EXPECT_EQ(fs::path(csv).filename().string().substr(17), "_COM5.csv");
    // The device file beside the CSV carries the identified supply's model and ratings.
    const std::string device = RecordingPath(".ini");
    EXPECT_EQ(IniReadString(device, "device", "model", ""), "PSU3010N");
    EXPECT_EQ(IniReadString(device, "device", "rated_voltage_V", ""), "30");
    EXPECT_EQ(IniReadString(device, "device", "rated_current_A", ""), "10");
    // An empty tool tip is how the read-outs show that recording met no problem.
    EXPECT_EQ(window->show_v->toolTip(), "");
}

TEST_F(WindowRecordingTest, ARefusedDirectoryShowsInTheToolTipUntilTheNextConnectRecords) {
    // A plain file stands where the recording directory should go, so creating that directory
    // fails.
    Recording = {true, dir.Path() + "blocked/"};
    testsupport::WriteFile(dir.Path() + "blocked", "a file where the directory should be");
    StartSim(5);
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() >= 2; }));
    for (QLineEdit* readout : {window->show_v, window->show_I, window->show_w})
        EXPECT_TRUE(readout->toolTip().contains(QStringLiteral("无法创建记录目录")))
            << readout->toolTip().toStdString();

    // The next worker records: the earlier worker's problem is gone from the tool tip.
    fs::remove(dir.Path() + "blocked");
    ASSERT_FALSE(Connect().shown);
    // The count taken before waiting ensures the new worker has produced a reading, so the tool
    // tips reflect its recording.
    const int points = window->cht1->Series()->dataCount();
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() > points; }));
    for (QLineEdit* readout : {window->show_v, window->show_I, window->show_w})
        EXPECT_EQ(readout->toolTip(), "");
}

TEST_F(WindowRecordingTest, RecordingTurnedOffMakesNoFile) {
    Recording = {false, ""};
    StartSim(5);
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() >= 2; }));
    // With recording off, not even the Data directory is created.
    EXPECT_FALSE(fs::exists(dir.Path() + "Data"));
}

} // namespace
