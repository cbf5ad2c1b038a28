/*
 * Tests the main window opened through the WindowTest fixture: its frame flags, size, centring and
 * fixed layout on resize, empty selections for saved settings that are not in the lists, and the
 * setpoint spin fields' commit, filtering and stepping. Buttons are checked by draining
 * CommandQueue after the clicks, so the queued lines and their order show what each press did.
 * Each test calls OpenMainWindow first and then reaches controls through the window's members; the
 * closing test measures CloseWindow's duration.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <map>

#include "WindowFixture.h"
#include "ui/SetpointSpinBox.h"
#include "ui/TrendChart.h"

namespace {

// The spin field's own line edit: text set here is raw typing, while field->text() shows only what
// the field has committed.
QLineEdit* Editor(SetpointSpinBox* field) {
    return field->findChild<QLineEdit*>();
}

} // namespace

TEST_F(WindowTest, WindowIsSizeableWithoutMaximiseCentredAndKeepsItsControlsWhenResized) {
    OpenMainWindow();
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window->size(), QSize(945, 564));
    const QRect desktop = window->screen()->availableGeometry();
    // The offscreen screen is narrower than the window, and the platform nudges a window whose
    // frame starts left of it by the frame's width.
    const QPoint offCentre = window->frameGeometry().center() - desktop.center();
    EXPECT_LE(offCentre.manhattanLength(), 2) << offCentre.x() << "," << offCentre.y();

    // Direct children keyed by object name, to compare each one's rectangle after the window grows
    // to 1200x760; equal rectangles mean the controls keep their place and size instead of
    // stretching.
    std::map<QString, QRect> places;
    for (const QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        places[child->objectName()] = child->geometry();
    window->resize(1200, 760);
    // The new size is waited for through PumpFor, so the comparison sees the size the window
    // reports after events have run.
    ASSERT_TRUE(PumpFor([&] { return window->size() == QSize(1200, 760); }));
    for (const QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_EQ(child->geometry(), places[child->objectName()])
            << child->objectName().toStdString();
    // A size below the starting 945x564 must also be accepted.
    window->resize(800, 500);
    ASSERT_TRUE(PumpFor([&] { return window->size() == QSize(800, 500); }));
}

TEST_F(WindowTest, SavedSettingsThatAreAbsentSelectNothing) {
    ComPortName = "COM42";
    ComBaudRate = 38400;
    OpenMainWindow();
    // COM42 and 38400 are not among the items, so both boxes select index -1 and the baud box
    // shows no text.
    EXPECT_EQ(window->c_com->currentIndex(), -1);
    EXPECT_EQ(window->c_bt->currentIndex(), -1);
    EXPECT_TRUE(window->c_bt->currentText().isEmpty());
}

TEST_F(WindowTest, SpinFieldsCommitTypedTextWhenFocusLeaves) {
    OpenMainWindow();
    const struct {
        const char* typed;
        const char* committed;
    } cases[] = {{"60", "60.00"}, {"75", "60.00"},  {"1.5", "1.50"}, {"-5", "0.00"},
                 {"", "0.00"},    {"+12", "12.00"}, {".", "0.00"},   {"007.125", "7.13"}};
    for (const auto& c : cases) {
        window->e_set_v->setFocus();
        Editor(window->e_set_v)->setText(c.typed);
        // Moving the focus to show_v is what makes the field commit the typed text.
        window->show_v->setFocus();
        EXPECT_EQ(window->e_set_v->text(), c.committed) << "typed '" << c.typed << "'";
    }
}

TEST_F(WindowTest, SpinFieldsRefuseCharactersOutsideANumber) {
    OpenMainWindow();
    window->e_set_v->setFocus();
    Editor(window->e_set_v)->clear();
    // Only 12.34 survives: the letters, the second point and the signs after the digits are
    // refused.
    QTest::keyClicks(window->e_set_v, "1a2.3.4-+x");
    EXPECT_EQ(Editor(window->e_set_v)->text(), "12.34");
}

TEST_F(WindowTest, SpinFieldsStepBySingleStepAndByPage) {
    OpenMainWindow();
    SetpointSpinBox* field = window->e_set_v;
    field->setFocus();
    // One step is 0.01 and one page 10: 0.01 becomes 10.01, seven more pages would pass 60 and
    // stop at 60.00, then PageDown gives 50.00 and Down 49.99.
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(field->text(), "0.01");
    QTest::keyClick(field, Qt::Key_PageUp);
    EXPECT_EQ(field->text(), "10.01");
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(field, Qt::Key_PageUp);
    EXPECT_EQ(field->text(), "60.00");
    QTest::keyClick(field, Qt::Key_PageDown);
    EXPECT_EQ(field->text(), "50.00");
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(field->text(), "49.99");
}

TEST_F(WindowTest, ButtonsQueueTheirLinesWithTheCommittedSetpoint) {
    OpenMainWindow();
    window->e_set_v->setFocus();
    // 75 is over the limit, so the voltage line carries the clamped 60.00.
    Editor(window->e_set_v)->setText("75");
    QTest::mouseClick(window->b_set_V, Qt::LeftButton);
    window->e_set_i->setFocus();
    Editor(window->e_set_i)->setText("1.5");
    QTest::mouseClick(window->b_set_I, Qt::LeftButton);
    EXPECT_TRUE(window->e_set_i->hasFocus()) << "the setpoint handler puts the focus back";
    QTest::mouseClick(window->b_data_3, Qt::LeftButton);
    QTest::mouseClick(window->b_data_1, Qt::LeftButton);
    QTest::mouseClick(window->b_data_2, Qt::LeftButton);

    std::vector<std::string> queued;
    // TakeFirst drains the queue until it returns nothing, keeping the order of the clicks: M3,
    // M1, M2.
    while (auto command = CommandQueue.TakeFirst())
        queued.push_back(command->line);
    EXPECT_EQ(queued,
              (std::vector<std::string>{"SOUR:VOLT 60.00", "SOUR:CURR 1.50", "SOUR:APPLY M3",
                                        "SOUR:APPLY M1", "SOUR:APPLY M2"}));
}

TEST_F(WindowTest, ClosingWithoutWorkerTakesAboutOneSecond) {
    OpenMainWindow();
    const auto start = std::chrono::steady_clock::now();
    CloseWindow();
    // With no worker the close still lasts at least 1000 ms and leaves StopRequested set.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(StopRequested);
}
