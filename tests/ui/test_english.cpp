// The window in English: not one Chinese character on any control, dialog or box that can be
// built here, and the layout of the Chinese window, each text within its control as it was.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabBar>
#include <QTableWidget>
#include <algorithm>
#include <qcustomplot.h>
#include <set>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "common/Text.h"
#include "session/Bench.h"
#include "ui/BenchDialog.h"
#include "ui/BenchOverview.h"
#include "ui/BenchWindow.h"
#include "ui/LiveFigures.h"
#include "ui/RecordingViewer.h"
#include "ui/SequenceDialog.h"
#include "ui/Translation.h"

namespace {

// CJK ideographs, their punctuation and the full-width forms.
bool HasChinese(const QString& text) {
    // Each UTF-16 unit is tested on its own, and the scan stops at the first one that falls in a
    // range. An empty text gives false.
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        // For example, 'A' is 0x0041 and lies below all three ranges. The full-width 'A', 0xFF21,
        // lies in the last range, so it counts here even though it is a Latin letter.
        return (u >= 0x3000 && u <= 0x303F) || (u >= 0x3400 && u <= 0x9FFF) ||
               (u >= 0xFF00 && u <= 0xFFEF);
    });
}

// Reads the texts that a plot draws itself: the title elements, the graph names and the axis
// labels.
void AddPlotTexts(const QCustomPlot& plot, QStringList& texts) {
    // elements(true) walks the layout recursively, so a title placed inside a sub-layout is found
    // as well.
    for (QCPLayoutElement* element : plot.plotLayout()->elements(true))
        if (auto* title = qobject_cast<QCPTextElement*>(element))
            texts << title->text();
    for (int g = 0; g < plot.graphCount(); ++g)
        texts << plot.graph(g)->name();
    // axisRect() with no argument is the first axis rect, so only that rect's axes give labels.
    for (const QCPAxis* axis : plot.axisRect()->axes())
        texts << axis->label();
}

// The casts are separate ifs rather than an else-if chain, so a widget that matches several types
// adds the texts of each match. A widget that matches none adds nothing.
void AddItemTexts(const QWidget& widget, QStringList& texts) {
    if (auto* box = qobject_cast<const QComboBox*>(&widget))
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i) << box->itemData(i, Qt::ToolTipRole).toString();
    if (auto* table = qobject_cast<const QTableWidget*>(&widget))
        for (int column = 0; column < table->columnCount(); ++column) {
            // A column without a header item, or a cell without an item, gives null, so each one
            // is checked before it is read.
            if (const QTableWidgetItem* header = table->horizontalHeaderItem(column))
                texts << header->text();
            for (int row = 0; row < table->rowCount(); ++row)
                if (const QTableWidgetItem* item = table->item(row, column))
                    texts << item->text() << item->toolTip();
        }
    if (auto* list = qobject_cast<const QListWidget*>(&widget))
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->text() << list->item(row)->toolTip();
    if (auto* tabs = qobject_cast<const QTabBar*>(&widget))
        for (int tab = 0; tab < tabs->count(); ++tab)
            texts << tabs->tabText(tab) << tabs->tabToolTip(tab);
    if (auto* plot = qobject_cast<const QCustomPlot*>(&widget))
        AddPlotTexts(*plot, texts);
}

// Every text a person may read on the widget: its own, its captions and its items.
QStringList TextsOf(const QWidget& widget) {
    // Empty strings are collected too. They never hold a Chinese character, so they cannot fail a
    // test.
    QStringList texts{widget.windowTitle(),           widget.toolTip(),   widget.accessibleName(),
                      widget.accessibleDescription(), widget.statusTip(), widget.whatsThis()};
    for (const QAction* action : widget.actions())
        texts << action->text() << action->toolTip();
    if (auto* label = qobject_cast<const QLabel*>(&widget))
        texts << label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(&widget))
        texts << button->text();
    if (auto* group = qobject_cast<const QGroupBox*>(&widget))
        texts << group->title();
    if (auto* edit = qobject_cast<const QLineEdit*>(&widget))
        texts << edit->text() << edit->placeholderText();
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(&widget))
        texts << edit->toPlainText();
    // QAbstractSpinBox covers the integer and the floating spin boxes alike. Both the shown text
    // and the special value text count.
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(&widget))
        texts << spin->specialValueText() << spin->text();
    // Combo, table, list, tab and plot items are gathered in a separate function so that this one
    // stays within each widget's own texts.
    AddItemTexts(widget, texts);
    return texts;
}

// The texts of the window and of everything in it that hold a Chinese character, each with the
// control that shows it; but for the controls that show the core's texts, which the core's own
// tests keep free of Chinese.
std::vector<std::string> ChineseTexts(const QWidget& window,
                                      const QList<const QWidget*>& showingCoreTexts = {}) {
    // The window itself is checked along with its descendants. findChildren is recursive, so it
    // also reaches controls nested in layouts and child dialogs.
    QList<const QWidget*> widgets{&window};
    // Only the listed widgets are excluded. Their own children are still yielded by findChildren
    // and are still checked.
    for (const QWidget* child : window.findChildren<QWidget*>())
        if (!showingCoreTexts.contains(child))
            widgets << child;
    std::vector<std::string> found;
    // Each hit is formatted as "name (Class): text", so a failing EXPECT_EQ prints the offending
    // control.
    for (const QWidget* widget : widgets)
        for (const QString& text : TextsOf(*widget))
            if (HasChinese(text))
                found.push_back(
                    QStringLiteral("%1 (%2): %3")
                        .arg(widget->objectName(), widget->metaObject()->className(), text)
                        .toStdString());
    return found;
}

// Measures each line of a multi-line text and returns the widest. An empty text splits into one
// empty line, whose width is 0.
int WidestLine(const QFontMetrics& metrics, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// Whether the control's text, on one line each, is cut off at its width: a button's inside its
// bevel, a group's title beside its frame's corners.
bool Overflows(const QWidget& widget) {
    // Uses the control's own font metrics, so a font set on that control is measured, not the
    // window's font.
    const QFontMetrics metrics = widget.fontMetrics();
    // A button's text must fit in its width less 4 pixels for the bevel. For example, a 75 px
    // button overflows once its widest line passes 71 px. An empty text never overflows.
    if (auto* button = qobject_cast<const QAbstractButton*>(&widget))
        return !button->text().isEmpty() &&
               WidestLine(metrics, button->text()) > widget.width() - 4;
    // A word-wrapped label breaks its text instead of cutting it, so it is skipped. The width
    // compared is the contents rect, which leaves out margins and frame.
    if (auto* label = qobject_cast<const QLabel*>(&widget))
        return !label->wordWrap() && !label->text().isEmpty() &&
               WidestLine(metrics, label->text()) > label->contentsRect().width();
    // A group title may use the width less 16 pixels. An empty title therefore overflows only in a
    // box narrower than 16 px.
    if (auto* group = qobject_cast<const QGroupBox*>(&widget))
        return WidestLine(metrics, group->title()) > widget.width() - 16;
    // Every other kind of control counts as fitting.
    return false;
}

// The named controls whose text does not fit.
std::set<std::string> Overflowing(const QWidget& window) {
    // A std::set keeps the names sorted, which the set_difference in the layout test requires.
    std::set<std::string> names;
    // Unnamed controls are skipped because they are reported and compared by name.
    for (const QWidget* child : window.findChildren<QWidget*>())
        if (!child->objectName().isEmpty() && Overflows(*child))
            names.insert(child->objectName().toStdString());
    return names;
}

// While it lives the window speaks English; Chinese again after.
class InEnglish {
public:
    // Because the destructor restores Chinese, an ASSERT that leaves a test early still hands
    // Chinese to the next test.
    InEnglish() { UseLanguage(Language::English); }
    ~InEnglish() { UseLanguage(Language::Chinese); }
};

class EnglishWindowTest : public WindowTest {
protected:
    // The fixture's teardown runs first, then the language is reset, so an English window never
    // carries over into the next test.
    void TearDown() override {
        WindowTest::TearDown();
        UseLanguage(Language::Chinese);
    }

    // The main window made in the language, shown.
    void OpenIn(Language language) {
        // The language is chosen before the window is built, so every text it makes is in that
        // language.
        UseLanguage(language);
        OpenMainWindow();
    }

    // Writes a small recording and returns its path. Rows end in CRLF, and the last row is short.
    std::string WriteRecording() {
        const std::string path = dir.Path() + "run.csv";
        testsupport::WriteFile(path, "time,sample,voltage_V,current_A,power_W,event\r\n"
                                     "2026-12-12T10:00:00.000+08:00,1,12,1,12,SOUR:VOLT 12.00\r\n"
                                     "2026-12-12T10:00:01.000+08:00,2,12,1.5,18,\r\n"
                                     // Skipped: the viewer says why in the core's words.
                                     "2026-12-12T10:00:02.000+08:00,3\r\n");
        // The .ini shares the recording's stem, which is where the viewer looks for the device
        // identity.
        testsupport::WriteFile(dir.Path() + "run.ini",
                               "[device]\r\nport=COM9\r\nmodel=PSU3005\r\nserial=SN0042\r\n");
        return path;
    }
};

TEST_F(EnglishWindowTest, NoChineseCharacterOnTheMainWindowItsDialogsOrItsBoxes) {
    OpenIn(Language::English);
    EXPECT_EQ(ChineseTexts(*window), std::vector<std::string>());

    // The click opens the sequence dialog as a child of the window, which is why findChild can
    // reach it.
    window->b_sequence->click();
    auto* sequence = window->findChild<SequenceDialog*>();
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(ChineseTexts(*sequence), std::vector<std::string>());

    // Built with the window as parent, so its texts use the current language.
    LiveFigures figures(window.get());
    EXPECT_EQ(ChineseTexts(figures), std::vector<std::string>());

    // Nothing answers on com1: the connect fails in a box.
    const SeenBox failed = Connect();
    // This is an ASSERT, so the text check below never runs on a box that was never shown.
    ASSERT_TRUE(failed.shown);
    // Title and text are joined so that one check covers both, and the joined text is printed on
    // failure.
    EXPECT_FALSE(HasChinese(failed.title + failed.text))
        << (failed.title + failed.text).toStdString();
}

TEST_F(EnglishWindowTest, NoChineseCharacterOnTheBenchDialogsOrTheBenchWindow) {
    InEnglish english;
    // The bench file holds three supply sections. The last lacks a port, so the core's refusal
    // text is shown too.
    testsupport::WriteFile(dir.Path() + "bench.ini",
                           "[supply 2]\r\nname=heater\r\nport=COM48\r\ndriver=ka\r\n"
                           "[supply 3]\r\nname=load\r\naddress=tcp:10.0.0.7:5025\r\n"
                           // Refused: the dialog shows the core's reason.
                           "[supply 4]\r\nname=no port\r\n");
    BenchDialog dialog("COM3", LoadBench("COM3"), nullptr);
    EXPECT_EQ(ChineseTexts(dialog), std::vector<std::string>());
    // A form for a default supply, showing only its own fixed texts.
    BenchSupplyForm form(BenchSupply{}, {}, nullptr);
    EXPECT_EQ(ChineseTexts(form), std::vector<std::string>());

    // Set before the bench window is built, since building it reads the bench places.
    ComPortName = "COM47";
    BenchWindow bench(LoadBenchPlaces());
    EXPECT_EQ(ChineseTexts(bench), std::vector<std::string>());
}

TEST_F(EnglishWindowTest, NoChineseCharacterInTheRecordingViewer) {
    InEnglish english;
    // The unique_ptr owns the viewer, so it is deleted when the test ends.
    const std::unique_ptr<RecordingViewer> viewer(
        RecordingViewer::Open(QString::fromStdString(WriteRecording()), nullptr));
    // Reading goes on through the event loop, and qWaitFor spins that loop for up to 30 s until
    // Loaded is true.
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->Loaded(); }, 30000));
    EXPECT_EQ(ChineseTexts(*viewer), std::vector<std::string>());
    // The layout at the window's size: no row of controls asks for more in English.
    EXPECT_LE(viewer->minimumSizeHint().width(), viewer->width());
}

TEST_F(EnglishWindowTest, TheLayoutIsTheChineseOneAndEveryTextStillFitsItsControl) {
    OpenIn(Language::Chinese);
    // The Chinese geometry of every named control, kept as the reference.
    const std::map<QString, QRect> chinesePlaces = Places(*window);
    // Controls already cut off in Chinese are tolerated; only newly cut ones fail.
    const std::set<std::string> chineseOverflowing = Overflowing(*window);
    window->b_sequence->click();
    // The sequence dialog's width is taken while still in Chinese, to compare it with the English
    // one later.
    const int sequenceWidth = window->findChild<SequenceDialog*>()->width();
    // Closes the Chinese window so the English one is built fresh. The fixture's teardown runs
    // again at the end of the test.
    TearDown();

    OpenIn(Language::English);
    EXPECT_EQ(Places(*window), chinesePlaces);
    std::set<std::string> newlyCut;
    // Yields the names that overflow in English but not in Chinese. Both inputs are sorted sets.
    std::ranges::set_difference(Overflowing(*window), chineseOverflowing,
                                std::inserter(newlyCut, newlyCut.end()));
    EXPECT_EQ(newlyCut, std::set<std::string>());
    // The output button's other text, shown once the supply's output is on.
    window->b_output->setText(QCoreApplication::translate("TFrmMain", "关闭输出"));
    EXPECT_FALSE(Overflows(*window->b_output)) << window->b_output->text().toStdString();

    window->b_sequence->click();
    auto* sequence = window->findChild<SequenceDialog*>();
    EXPECT_EQ(sequence->width(), sequenceWidth);
    // The English dialog keeps the Chinese width, and its layout must not ask for more than that
    // width.
    EXPECT_LE(sequence->minimumSizeHint().width(), sequenceWidth);
}

TEST_F(EnglishWindowTest, TheBenchOverviewsButtonsAndHeadingsFit) {
    InEnglish english;
    testsupport::WriteFile(dir.Path() + "bench.ini",
                           "[supply 2]\r\nname=heater\r\nport=COM48\r\ndriver=ka\r\n");
    ComPortName = "COM47";
    BenchWindow bench(LoadBenchPlaces());
    // Shown and exposed so that the layout has real sizes before anything is measured.
    bench.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bench));
    // Selects the last tab; the wait below confirms that it brings up the overview.
    bench.tabs->setCurrentIndex(bench.tabs->count() - 1);
    // PumpFor keeps the event loop running until the overview is visible.
    ASSERT_TRUE(PumpFor([&] { return bench.overview->isVisible(); }));
    EXPECT_EQ(Overflowing(*bench.overview), std::set<std::string>());
    const QHeaderView& header = *bench.overview->supplies->horizontalHeader();
    for (int column = 0; column < header.count(); ++column) {
        const QString text = bench.overview->supplies->horizontalHeaderItem(column)->text();
        // Each header text needs its width plus 8 px within its section. For example, a 92 px text
        // needs a section of at least 100 px.
        EXPECT_LE(header.fontMetrics().horizontalAdvance(text) + 8, header.sectionSize(column))
            << text.toStdString();
    }
}

} // namespace
