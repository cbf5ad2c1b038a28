// The configured LAN address as an item of the port list: chosen, it connects over TCP and leaves
// config.ini as it was; a serial port beside it connects and is kept as before.

#include <QComboBox>
#include <QPlainTextEdit>
#include <memory>

#include "SimWindowFixture.h"
#include "drivers/SupplySettings.h"
#include "support/posix/MqttBroker.h"
#include "ui/TrendChart.h"

namespace {

struct SupplyBack {
    ~SupplyBack() { Supply = SupplySettings{}; }
};

class LanWindowTest : public SimWindowTest {
protected:
    void SetUp() override {
        SimWindowTest::SetUp();
        // A SCPI supply on the LAN and one of the program's own family on COM7: auto tells them
        // apart by their identity.
        const std::string port = std::to_string(testsupport::FreeLoopbackPort());
        lan = std::make_unique<testsupport::SimProcess>(
            dir.Path(), 60,
            std::vector<std::string>{"--family", "scpi", "--noise", "0", "--tcp", port});
        address = "tcp:127.0.0.1:" + port;
        StartSim(7);
        Supply.driver = "auto";
        Supply.address = address;
        testsupport::WriteFile(configPath, kConfig);
        ComPortName = "COM7";
        ComBaudRate = 9600;
    }

    void TearDown() override {
        SimWindowTest::TearDown();
        lan.reset();
    }

    // As a run of the program with a COM port chosen left it.
    const std::string kConfig = "[com Info]\r\ncom=COM7\r\nbaut=9600\r\n";
    const std::string configPath = dir.Path() + "config.ini";
    SupplyBack supplyBack;
    std::unique_ptr<testsupport::SimProcess> lan;
    std::string address;
};

TEST_F(LanWindowTest, TheAddressItemConnectsOverTheLanAndLeavesConfigIniAsItWas) {
    OpenMainWindow();
    const int last = window->c_com->count() - 1;
    ASSERT_GE(last, 1);
    EXPECT_EQ(window->c_com->itemText(last).toStdString(), address);
    EXPECT_NE(window->c_com->findText("COM7"), -1);
    EXPECT_EQ(window->c_com->currentIndex(), last);

    const SeenBox box = Connect();
    ASSERT_FALSE(box.shown) << box.informative.toStdString();
    const QString memo = window->mm1->toPlainText();
    EXPECT_TRUE(memo.contains("驱动: scpi")) << memo.toStdString();
    EXPECT_TRUE(memo.contains(QString::fromStdString("地址: " + address))) << memo.toStdString();
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() >= 2; }));
    // The program's own supply on COM7 heard nothing.
    EXPECT_EQ(Transcript(), "");
    EXPECT_EQ(testsupport::ReadFile(configPath), kConfig);
    EXPECT_EQ(ComPortName, "COM7");
}

TEST_F(LanWindowTest, ASerialPortBesideItConnectsAndIsKeptAsBefore) {
    ComBaudRate = 115200;
    OpenMainWindow();
    window->c_com->setCurrentIndex(window->c_com->findText("COM7"));
    const SeenBox box = Connect();
    ASSERT_FALSE(box.shown) << box.informative.toStdString();
    EXPECT_FALSE(window->mm1->toPlainText().contains("地址: "));
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() >= 1; }));
    EXPECT_NE(Transcript().find("*IDN?"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(configPath), "[com Info]\r\ncom=COM7\r\nbaut=115200\r\n");
}

} // namespace
