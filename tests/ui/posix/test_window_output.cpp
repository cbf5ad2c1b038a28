#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "SimWindowFixture.h"
#include "drivers/SupplySettings.h"
#include "ui/SetpointSpinBox.h"
#include "ui/TrendChart.h"

namespace {

struct SupplyBack {
    ~SupplyBack() { Supply = SupplySettings{}; }
};

} // namespace

TEST_F(SimWindowTest, TheProgramsOwnFamilyShowsNoOutputControlsAndKeepsItsFields) {
    StartSim(12);
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() >= 1; }));
    EXPECT_TRUE(window->b_output->isHidden());
    EXPECT_TRUE(window->supplyState->isHidden());
    for (const SetpointSpinBox* field : {window->e_set_v, window->e_set_i}) {
        EXPECT_EQ(field->maximum(), SetpointSpinBox::Maximum);
        EXPECT_EQ(field->decimals(), 2);
    }
}

TEST_F(SimWindowTest, ASupplyWithAnOutputSwitchGetsTheButtonItsStateAndItsRanges) {
    SupplyBack supplyBack;
    Supply.driver = "scpi";
    StartSim(13, {"--family", "scpi"});
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    EXPECT_FALSE(window->b_output->isHidden());
    EXPECT_FALSE(window->supplyState->isHidden());
    // The simulated PSU3010N: 30 V, 10 A.
    EXPECT_EQ(window->e_set_v->maximum(), 30);
    EXPECT_EQ(window->e_set_i->maximum(), 10);
    ASSERT_TRUE(PumpFor([&] { return window->supplyState->text() == "输出关"; }))
        << window->supplyState->text().toStdString();
    EXPECT_EQ(window->b_output->text(), "打开输出");

    // The program's own line goes through the driver, and the supply's answer turns the button.
    QTest::mouseClick(window->b_output, Qt::LeftButton);
    QTest::mouseClick(window->b_data_2, Qt::LeftButton);
    ASSERT_TRUE(PumpFor([&] { return window->supplyState->text() == "输出开"; }))
        << window->supplyState->text().toStdString();
    EXPECT_EQ(window->b_output->text(), "关闭输出");
    ASSERT_TRUE(PumpFor([&] { return Transcript().find("*RCL 2") != std::string::npos; }))
        << Transcript();
    EXPECT_NE(Transcript().find("OUTP ON"), std::string::npos);

    QTest::mouseClick(window->b_output, Qt::LeftButton);
    ASSERT_TRUE(PumpFor([&] { return Transcript().find("OUTP OFF") != std::string::npos; }));
}

// A supply that sets its current in milliamperes: the current field shows three decimals and steps
// by one, and a typed value goes out rounded as the command path rounds it, which the field then
// shows.
TEST_F(SimWindowTest, SetpointFieldsStepByTheSupplysResolution) {
    SupplyBack supplyBack;
    Supply.driver = "ka";
    StartSim(26, {"--family", "ka", "--identity", "KORADKA3005PV2.0", "--noise", "0"});
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    SetpointSpinBox* const current = window->e_set_i;
    EXPECT_EQ(current->decimals(), 3);
    EXPECT_EQ(current->singleStep(), 0.001);
    EXPECT_EQ(current->maximum(), 5);
    EXPECT_EQ(window->e_set_v->decimals(), 2);
    EXPECT_EQ(window->e_set_v->singleStep(), 0.01);

    // The field starts at the supply's setpoint, 1 A.
    current->setFocus();
    QTest::keyClick(current, Qt::Key_Up);
    EXPECT_EQ(current->text(), "1.001");
    current->findChild<QLineEdit*>()->setText("1.2345");
    QTest::mouseClick(window->b_set_I, Qt::LeftButton);
    EXPECT_EQ(current->text(), "1.235");
    ASSERT_TRUE(PumpFor([&] { return Transcript().find("ISET1:1.235") != std::string::npos; }))
        << Transcript();
}

TEST_F(SimWindowTest, TheStateIndicatorNamesATrippedProtectionBeforeTheMode) {
    OpenMainWindow();
    window->ShowSupplyState({true, drivers::Regulation::ConstantCurrent, ""});
    EXPECT_EQ(window->supplyState->text(), "输出开 CC");
    window->ShowSupplyState({false, drivers::Regulation::ConstantVoltage, "OVP"});
    EXPECT_EQ(window->supplyState->text(), "输出关 OVP");
    EXPECT_EQ(window->b_output->text(), "打开输出");
}

// The threshold fields are only for a family that has thresholds; the program's own has none.
TEST_F(SimWindowTest, TheProgramsOwnFamilyShowsNoThresholdFields) {
    StartSim(27);
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    ASSERT_TRUE(PumpFor([&] { return window->cht1->Series()->dataCount() >= 1; }));
    for (const QWidget* control : std::initializer_list<const QWidget*>{
             window->l_ovp, window->e_ovp, window->l_ocp, window->e_ocp, window->b_set_prot})
        EXPECT_TRUE(control->isHidden()) << control->objectName().toStdString();
}

// A register supply: the fields show its thresholds in use after the connect, on its grid.
TEST_F(SimWindowTest, ARegisterSupplyShowsItsThresholdsAfterTheConnect) {
    SupplyBack supplyBack;
    Supply.driver = "dps";
    StartSim(28, {"--family", "dps", "--noise", "0"});
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    for (const QWidget* control : std::initializer_list<const QWidget*>{
             window->l_ovp, window->e_ovp, window->l_ocp, window->e_ocp, window->b_set_prot})
        EXPECT_FALSE(control->isHidden()) << control->objectName().toStdString();
    // The simulated DPS5005 starts 10 % above its 50 V and 5 A.
    EXPECT_EQ(window->e_ovp->text(), "55.00");
    EXPECT_EQ(window->e_ocp->text(), "5.500");
}

// The button sends both thresholds as typed, rounded on the supply's grid, and the fields show
// what the supply then holds.
TEST_F(SimWindowTest, TheThresholdButtonSendsBothAndShowsWhatTheSupplyHolds) {
    SupplyBack supplyBack;
    Supply.driver = "scpi";
    StartSim(29, {"--family", "scpi", "--noise", "0"});
    OpenMainWindow();
    ASSERT_FALSE(Connect().shown);
    EXPECT_EQ(window->e_ovp->text(), "33.00");
    window->e_ovp->findChild<QLineEdit*>()->setText("8.004");
    window->e_ocp->findChild<QLineEdit*>()->setText("2.5");
    QTest::mouseClick(window->b_set_prot, Qt::LeftButton);
    ASSERT_TRUE(PumpFor([&] {
        return Transcript().find("SOUR:CURR:PROT 2.50") != std::string::npos;
    })) << Transcript();
    EXPECT_NE(Transcript().find("SOUR:VOLT:PROT 8.00"), std::string::npos);
    ASSERT_TRUE(PumpFor([&] { return Transcript().find("SOUR:CURR:PROT?") != std::string::npos; }))
        << Transcript();
    EXPECT_TRUE(PumpFor([&] {
        return window->e_ovp->text() == "8.00" && window->e_ocp->text() == "2.50";
    })) << window->e_ovp->text().toStdString()
        << " " << window->e_ocp->text().toStdString();
}
