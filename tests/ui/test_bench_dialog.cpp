// The bench dialog driven as the operator would: its supply form is answered while it is shown.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "WindowFixture.h"
#include "ui/BenchDialog.h"

namespace {

namespace fs = std::filesystem;

// The file has two sections with CRLF endings: a serial supply with a channel, and a network
// supply with an address and no port. The refusal test compares the saved bytes against this
// string, so any rewrite of the file would show there.
const std::string kBench =
    "[supply 2]\r\nname=heater\r\nport=COM8\r\ndriver=ka\r\nchannel=2\r\n"
    "[supply 3]\r\nname=load\r\naddress=tcp:10.0.0.7:5025\r\ndriver=scpi\r\n";

// Acts once on the next modal window of that type as soon as it is shown; the action closes it.
template <class Window> class ModalAction {
public:
    // The timer starts in the constructor, so the object must exist before the call that opens the
    // modal window. That call blocks in the window's own event loop, and the timer fires inside
    // it. If no window of that type appears, the timer keeps polling until the object is
    // destroyed.
    explicit ModalAction(std::function<void(Window&)> act) : act_(std::move(act)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // qobject_cast yields null for any other modal window, such as a message box, so that
            // window is passed over.
            auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
            if (!window)
                return;
            // The timer stops before the action runs, so the action runs at most once even if it
            // processes events.
            timer_.stop();
            act_(*window);
            // Set only after the action returns, so a test that reads done knows the window
            // appeared and was acted on.
            done = true;
        });
        timer_.start();
    }
    bool done = false;

private:
    std::function<void(Window&)> act_;
    QTimer timer_;
};

// The cells are joined in column order, so a whole row can be compared in one expectation.
QStringList Row(const QTableWidget& table, int row) {
    QStringList cells;
    for (int column = 0; column < table.columnCount(); ++column)
        cells << table.item(row, column)->text();
    return cells;
}

class BenchDialogTest : public ::testing::Test {
protected:
    // LoadBench and the save both use the bench.ini under AppDir, which is the temporary directory
    // here.
    void SetUp() override { AppDir = dir.Path(); }
    std::string BenchPath() const { return dir.Path() + "bench.ini"; }

    void Open(const std::string& content) {
        testsupport::WriteFile(BenchPath(), content);
        dialog = std::make_unique<BenchDialog>("COM3", LoadBench("COM3"), nullptr);
        // The dialog is shown without exec, so the test can click its buttons directly.
        dialog->show();
    }

    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    std::unique_ptr<BenchDialog> dialog;
};

TEST_F(BenchDialogTest, AddsReordersRemovesAndSavesWhatItShows) {
    Open(kBench);
    QTableWidget& table = *dialog->table;
    ASSERT_EQ(table.rowCount(), 2);
    // The serial entry shows 9600 with no baud in the file, while the network entry leaves the
    // baud column empty.
    EXPECT_EQ(Row(table, 0), (QStringList{"heater", "COM8", "9600", "ka"}));
    EXPECT_EQ(Row(table, 1), (QStringList{"load", "tcp:10.0.0.7:5025", "", "scpi"}));
    EXPECT_TRUE(dialog->refusalLabel->isHidden());

    ModalAction<BenchSupplyForm> add([](BenchSupplyForm& form) {
        // The padded name is stored trimmed, as row 2 shows below.
        form.nameEdit->setText(QStringLiteral(" probe "));
        form.portBox->setEditText(QStringLiteral("COM9"));
        form.baudBox->setCurrentText(QStringLiteral("19200"));
        form.driverBox->setCurrentText(QStringLiteral("dps"));
        form.slaveBox->setValue(17);
        form.okButton->click();
    });
    // The click blocks in the form's exec until the ModalAction above presses OK, so add.done is
    // already settled when it returns.
    dialog->addButton->click();
    ASSERT_TRUE(add.done);
    ASSERT_EQ(table.rowCount(), 3);
    EXPECT_EQ(Row(table, 2), (QStringList{"probe", "COM9", "19200", "dps"}));
    EXPECT_EQ(table.currentRow(), 2);

    // Two moves up take the new row from 2 to 0. At the top, up is disabled.
    dialog->upButton->click();
    dialog->upButton->click();
    EXPECT_FALSE(dialog->upButton->isEnabled());
    // Moving probe to the top pushed heater down to row 1, so this removes heater and leaves probe
    // and load.
    table.selectRow(1);
    EXPECT_EQ(Row(table, 1)[0], "heater");
    dialog->removeButton->click();
    ASSERT_EQ(table.rowCount(), 2);

    dialog->saveButton->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The file is read back with the same parser, so the saved file must parse with no refusals
    // and in the table's order.
    const BenchRead saved = ParseBench(testsupport::ReadFile(BenchPath()), "COM3");
    EXPECT_TRUE(saved.refusals.empty());
    ASSERT_EQ(saved.supplies.size(), 2u);
    const std::pair<std::string, std::string> shown[] = {{"probe", "COM9"},
                                                         {"load", "tcp:10.0.0.7:5025"}};
    for (int row = 0; row < 2; ++row) {
        const BenchSupply& supply = saved.supplies[size_t(row)];
        EXPECT_EQ(Row(table, row)[0].toStdString(), shown[row].first);
        EXPECT_EQ(Row(table, row)[1].toStdString(), shown[row].second);
        EXPECT_EQ(supply.name, shown[row].first);
        // A serial supply keeps a port name and a network one only an address. Whichever is set
        // must match column 1.
        EXPECT_EQ(supply.portName.empty() ? supply.settings.address : supply.portName,
                  shown[row].second);
        EXPECT_EQ(QString::fromStdString(supply.settings.driver), Row(table, row)[3]);
    }
    EXPECT_EQ(saved.supplies[0].baudRate, 19200);
    EXPECT_EQ(saved.supplies[0].settings.slave, 17);
}

TEST_F(BenchDialogTest, ARefusedEntryKeepsTheFormOpenWithTheReason) {
    Open(kBench);
    struct Refused {
        QString name;
        QString address; // empty: the serial port COM9
        QString reason;
    };
    // Case is ignored when names are compared, so "Heater" clashes with "heater". A space is
    // refused, an empty name is refused, and an address without the tcp: prefix is refused.
    const Refused cases[] = {
        {"com3", "", "已是另一台电源的名称"}, // the first supply's
        {"Heater", "", "已是另一台电源的名称"},
        {"cold plate", "", "名称只能由字母、数字、- 和 _ 组成"},
        {"", "", "缺少名称"},
        {"probe", "10.0.0.9:5025", "不是 tcp:主机:端口 的形式"},
    };
    // Every case runs inside one showing of the form, so each refused OK must leave it open.
    // Cancel closes it at the end.
    ModalAction<BenchSupplyForm> add([&](BenchSupplyForm& form) {
        for (const Refused& refused : cases) {
            form.nameEdit->setText(refused.name);
            form.portBox->setEditText(QStringLiteral("COM9"));
            (refused.address.isEmpty() ? form.serialChoice : form.networkChoice)->setChecked(true);
            form.addressEdit->setText(refused.address);
            form.okButton->click();
            EXPECT_TRUE(form.isVisible()) << refused.name.toStdString();
            EXPECT_TRUE(form.reasonLabel->isVisible());
            EXPECT_TRUE(form.reasonLabel->text().contains(refused.reason))
                << form.reasonLabel->text().toStdString();
        }
        form.cancelButton->click();
    });
    dialog->addButton->click();
    ASSERT_TRUE(add.done);
    EXPECT_EQ(dialog->table->rowCount(), 2);
    // A cancelled add leaves bench.ini byte for byte as written.
    EXPECT_EQ(testsupport::ReadFile(BenchPath()), kBench);
}

TEST_F(BenchDialogTest, ShowsTheSectionsNotReadAndEditsAnEntryUnderItsOwnName) {
    Open(kBench + "[supply 4]\r\nname=spare\r\nport=COM11\r\ndriver=xyz\r\n");
    EXPECT_TRUE(dialog->refusalLabel->isVisible());
    EXPECT_TRUE(dialog->refusalLabel->text().contains("bench.ini [supply 4] driver=xyz："));
    EXPECT_TRUE(dialog->refusalLabel->text().contains("；此节在第 10 行，"));

    // The form opens filled from the selected row, and only the baud changes.
    ModalAction<BenchSupplyForm> edit([](BenchSupplyForm& form) {
        EXPECT_EQ(form.nameEdit->text(), "heater");
        EXPECT_EQ(form.channelBox->value(), 2);
        form.baudBox->setCurrentText(QStringLiteral("115200"));
        form.okButton->click();
    });
    dialog->table->selectRow(0);
    dialog->editButton->click();
    ASSERT_TRUE(edit.done);
    EXPECT_EQ(Row(*dialog->table, 0), (QStringList{"heater", "COM8", "115200", "ka"}));
}

TEST_F(BenchDialogTest, ARefusedSaveIsSaidAndTheDialogStaysOpen) {
    Open(kBench);
    // Read-only, even for root.
    fs::permissions(BenchPath(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    dialog->table->selectRow(0);
    dialog->removeButton->click();
    {
        // The answerer dismisses the box the failed save raises. Its scope ends before the
        // dialog's state is checked.
        BoxAnswerer answerer;
        dialog->saveButton->click();
        EXPECT_TRUE(answerer.seen.shown);
        EXPECT_EQ(answerer.seen.text, "电源列表未能保存。");
        EXPECT_TRUE(answerer.seen.informative.startsWith("无法写入 "));
    }
    EXPECT_TRUE(dialog->isVisible());
    // The removal stays in the table even though the file kept both entries.
    EXPECT_EQ(dialog->table->rowCount(), 1);
    EXPECT_EQ(testsupport::ReadFile(BenchPath()), kBench);
}

TEST_F(BenchDialogTest, EditSaysWhetherTheBenchWasSaved) {
    testsupport::WriteFile(BenchPath(), kBench);
    {
        ModalAction<BenchDialog> cancel([](BenchDialog& shown) { shown.cancelButton->click(); });
        // Edit runs the dialog modally and returns false on cancel. The ModalAction must therefore
        // exist before the call.
        EXPECT_FALSE(BenchDialog::Edit(nullptr, "COM3"));
        EXPECT_TRUE(cancel.done);
    }
    EXPECT_EQ(testsupport::ReadFile(BenchPath()), kBench);

    ModalAction<BenchDialog> save([](BenchDialog& shown) {
        EXPECT_EQ(shown.windowTitle(), "电源");
        shown.table->selectRow(1);
        shown.removeButton->click();
        shown.saveButton->click();
    });
    EXPECT_TRUE(BenchDialog::Edit(nullptr, "COM3"));
    // Row 1 (load) was removed before saving, so only heater is read back.
    const BenchRead saved = LoadBench("COM3");
    ASSERT_EQ(saved.supplies.size(), 1u);
    EXPECT_EQ(saved.supplies[0].name, "heater");
}

} // namespace
