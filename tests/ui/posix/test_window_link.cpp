// The window and the supply's link: 断开, the setpoint fields following the supply, the read-outs'
// own number format, and state fields that go grey with the read-outs.

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <ostream>

#include "SimWindowFixture.h"
#include "common/Clock.h"
#include "drivers/SupplySettings.h"
#include "record/RecordingWriter.h"
#include "ui/SetpointSpinBox.h"
#include "ui/TrendChart.h"

namespace {

struct SupplyBack {
    ~SupplyBack() { Supply = SupplySettings{}; }
};

// The simulated KA3005P: 30 V, 5 A, starting at 5 V and 1 A into 10 Ω; its memory 2 holds 12 V
// and 2 A.
class KaWindowTest : public SimWindowTest {
protected:
    void ConnectKa(int port) {
        Supply.driver = "ka";
        StartSim(port, {"--family", "ka", "--identity", "KORADKA3005PV2.0", "--noise", "0"});
        OpenMainWindow();
        ASSERT_FALSE(Connect().shown);
        ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() >= 1; }));
    }

    int IdentityCopies() const {
        return int(window->mm1->toPlainText().count(QStringLiteral("型号:")));
    }

    SupplyBack supplyBack;
};

TEST_F(KaWindowTest, DisconnectStopsTheWorkerClosesTheRecordingAndLeavesTheOutputAlone) {
    Recording = {};
    ConnectKa(31);
    ASSERT_TRUE(window->b_disconnect->isEnabled());
    QTest::mouseClick(window->b_disconnect, Qt::LeftButton);

    EXPECT_FALSE(window->Session().Workers().Running());
    EXPECT_FALSE(window->b_disconnect->isEnabled());
    EXPECT_TRUE(window->Session().LastRecording()->WaitDone(std::chrono::seconds(5)));
    EXPECT_TRUE(window->mm1->toPlainText().contains(QStringLiteral("已断开")));
    // No output switch went to the supply.
    const std::string sent = Transcript();
    EXPECT_EQ(sent.find(" OUT0\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find(" OUT1\n"), std::string::npos) << sent;
}

TEST_F(KaWindowTest, TheDeviceInformationHoldsOneIdentityWhateverConnectedBefore) {
    ConnectKa(32);
    ASSERT_EQ(IdentityCopies(), 1);
    ASSERT_FALSE(Connect().shown); // again while the worker runs
    EXPECT_EQ(IdentityCopies(), 1);
    QTest::mouseClick(window->b_disconnect, Qt::LeftButton);
    ASSERT_FALSE(Connect().shown);
    EXPECT_EQ(IdentityCopies(), 1);
    EXPECT_FALSE(window->mm1->toPlainText().contains(QStringLiteral("已断开")));
    EXPECT_TRUE(window->b_disconnect->isEnabled());
}

TEST_F(KaWindowTest, SetpointFieldsShowTheSuppliesAfterAConnectAndTheMemorysAfterARecall) {
    ConnectKa(33);
    EXPECT_EQ(window->e_set_v->text(), "5.00");
    EXPECT_EQ(window->e_set_i->text(), "1.000");
    QTest::mouseClick(window->b_data_2, Qt::LeftButton);
    ASSERT_TRUE(PumpFor([&] { return window->e_set_v->text() == "12.00"; }))
        << window->e_set_v->text().toStdString();
    EXPECT_EQ(window->e_set_i->text(), "2.000");
}

TEST_F(KaWindowTest, ReadoutsAreTheProgramsNumbersNotTheSuppliesFixedWidthTexts) {
    ConnectKa(34);
    // Output off: the supply says "00.00" and "0.000".
    EXPECT_EQ(window->show_v->text(), "0.00");
    EXPECT_EQ(window->show_I->text(), "0.000");
    // On at 5 V into 10 Ω: "05.00" and "0.500".
    QTest::mouseClick(window->b_output, Qt::LeftButton);
    ASSERT_TRUE(PumpFor([&] { return window->show_v->text() == "5.00"; }))
        << window->show_v->text().toStdString();
    EXPECT_EQ(window->show_I->text(), "0.500");
    EXPECT_EQ(window->show_w->text(), "2.500");
}

// Whether the label's text is drawn in the colour: some pixel of its hue, well saturated (the
// text's edges are blended with the background; grey has no hue).
bool Shows(QLabel* label, const QColor& colour) {
    const QImage image = label->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.hsvSaturation() > 128 && std::abs(pixel.hsvHue() - colour.hsvHue()) < 20)
                return true;
        }
    return false;
}

struct StateColour {
    const char* name;
    SupplyState state;
    QColor colour;
};

const StateColour kStateColours[] = {
    {"OutputOn", {true, drivers::Regulation::ConstantVoltage, ""}, QColor(0x00, 0x70, 0x00)},
    {"Tripped", {false, drivers::Regulation::Unknown, "OVP"}, QColor(0xc0, 0x00, 0x00)},
};

void PrintTo(const StateColour& colour, std::ostream* out) {
    *out << colour.name;
}

class StateWhileLinkDown : public WindowTest, public ::testing::WithParamInterface<StateColour> {};

TEST_P(StateWhileLinkDown, IsGreyAsTheReadoutsAreAndTakesItsColourBackWithTheNextReading) {
    OpenMainWindow();
    window->supplyState->show();
    window->show();
    window->ShowSupplyState(GetParam().state);
    ASSERT_TRUE(Shows(window->supplyState, GetParam().colour));

    window->Session().Status().ReadingMissing();
    window->ShowReadingMissing();
    EXPECT_FALSE(Shows(window->supplyState, GetParam().colour));

    window->Session().Status().ReadingShown(LocalNow());
    window->ShowReadingTexts("5.00", "0.500", "2.500");
    EXPECT_TRUE(Shows(window->supplyState, GetParam().colour));
}

INSTANTIATE_TEST_SUITE_P(States, StateWhileLinkDown, ::testing::ValuesIn(kStateColours),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
