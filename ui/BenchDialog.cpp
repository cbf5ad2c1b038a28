/*
 * Edits the list of extra bench supplies in two modal dialogs. BenchDialog keeps its own copy of
 * the supplies in supplies_. Every add, edit, removal or move changes that vector first, then
 * rebuilds the whole table from it through ShowSupplies, which also chooses the selected row and
 * sets which buttons apply. Adding and editing open a BenchSupplyForm, which passes
 * BenchSupplyRefusals the supply as its fields hold it, with the names already taken, and closes
 * only when nothing is refused. Nothing reaches the file until Save writes supplies_ with
 * SaveBench, and the dialog closes only when that succeeds.
 */
#include "BenchDialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "UiUtil.h"
#include "common/uCheckAll.h"

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

std::string Trimmed(const QString& text) {
    return text.trimmed().toStdString();
}

// Builds one line per refusal as key=value：reason, joined by newlines; an empty list gives an
// empty string.
QString RefusalLines(const std::vector<SettingsRefusal>& refusals) {
    QStringList lines;
    for (const SettingsRefusal& refusal : refusals)
        lines << QCoreApplication::translate("BenchDialog", "%1=%2：%3")
                     .arg(Text(refusal.key), Text(refusal.value), Text(refusal.why));
    return lines.join(QLatin1Char('\n'));
}

// A row's buttons on the right, the dialog's own at the bottom.
QVBoxLayout* ButtonColumn(const std::vector<QPushButton*>& buttons) {
    // The stretch after the buttons holds them at the top of the column.
    auto* column = new QVBoxLayout;
    for (QPushButton* button : buttons)
        column->addWidget(button);
    column->addStretch();
    return column;
}

// The stretch comes first so both buttons sit at the right edge; making accept the default lets
// Enter press it.
QHBoxLayout* ButtonRow(QPushButton* accept, QPushButton* reject) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(accept);
    row->addWidget(reject);
    accept->setDefault(true);
    return row;
}

} // namespace

// ---- One supply ------------------------------------------------------------------------------

BenchSupplyForm::BenchSupplyForm(const BenchSupply& supply, std::vector<std::string> taken,
                                 QWidget* parent)
    : QDialog(parent), taken_(std::move(taken)) {
    // An entry of the list always has a name; a new one has none yet.
    setWindowTitle(supply.name.empty() ? tr("添加电源") : tr("编辑电源"));
    CreateControls(supply);
    // Called once here because ShowWhere otherwise runs only when the serial choice toggles, so
    // the starting enabled state of the port, baud and address fields must be set by hand.
    ShowWhere();
}

void BenchSupplyForm::CreateControls(const BenchSupply& supply) {
    nameEdit = new QLineEdit(Text(supply.name), this);
    nameEdit->setMaxLength(int(kMaxSupplyNameLength));
    nameEdit->setToolTip(tr("字母、数字、- 和 _，用于文件名、MQTT 主题和界面"));

    serialChoice = new QRadioButton(tr("串口"), this);
    portBox = new QComboBox(this);
    portBox->setEditable(true);
    // A failed discovery is shown; a port's name may still be typed.
    RunHandler(this, [this] {
        for (const SerialPortInfo& port : ListSerialPorts())
            portBox->addItem(Text(port.name));
    });
    // The text is set after the discovered ports are added, and the box is editable, so a saved
    // port that is not present now still shows as it was typed.
    portBox->setEditText(Text(supply.portName));
    baudBox = new QComboBox(this);
    baudBox->addItems(BaudRateChoices());
    const QString baud = QString::number(supply.baudRate);
    // A rate that BaudRateChoices does not offer is appended, because this non-editable box can
    // only show a text one of its items holds; a supply saved at 250000 with no such choice gets a
    // 250000 item, which is selected next.
    if (baudBox->findText(baud) < 0)
        baudBox->addItem(baud);
    baudBox->setCurrentText(baud);

    networkChoice = new QRadioButton(tr("网络"), this);
    addressEdit = new QLineEdit(Text(supply.settings.address), this);
    addressEdit->setPlaceholderText(tr("tcp:主机:端口"));
    (supply.settings.address.empty() ? serialChoice : networkChoice)->setChecked(true);
    // An empty address means a serial supply, so exactly one radio starts checked. Both radios
    // share this dialog as parent and are exclusive, so checking either toggles serialChoice, and
    // this one connection keeps the enabled fields in step with both.
    connect(serialChoice, &QRadioButton::toggled, this, &BenchSupplyForm::ShowWhere);

    driverBox = new QComboBox(this);
    for (const DriverEntry& entry : DriverEntries()) {
        driverBox->addItem(Text(entry.name));
        // The tool tip goes to the item just added, at index count() - 1.
        driverBox->setItemData(driverBox->count() - 1, Text(entry.description), Qt::ToolTipRole);
    }
    // A driver name that matches no item leaves the first driver chosen.
    driverBox->setCurrentText(Text(supply.settings.driver));
    channelBox = new QSpinBox(this);
    channelBox->setRange(0, kMaxChannel);
    channelBox->setSpecialValueText(tr("默认"));
    // Channel 0 stands for no channel: an unset channel shows the special text, and Supply()
    // leaves the channel unset again when the box reads 0, so the round trip keeps none apart from
    // a number.
    channelBox->setValue(supply.settings.channel.value_or(0));
    slaveBox = new QSpinBox(this);
    slaveBox->setRange(1, kMaxSlave);
    slaveBox->setValue(supply.settings.slave);
    slaveBox->setToolTip(tr("Modbus 从站地址（dps 驱动）"));

    reasonLabel = new QLabel(this);
    reasonLabel->setStyleSheet(QStringLiteral("color: #c00000"));
    reasonLabel->setWordWrap(true);
    reasonLabel->hide();
    okButton = new QPushButton(tr("确定"), this);
    cancelButton = new QPushButton(tr("取消"), this);
    connect(okButton, &QPushButton::clicked, this, &BenchSupplyForm::Confirm);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* serialRow = new QHBoxLayout;
    serialRow->addWidget(portBox, 1);
    serialRow->addWidget(new QLabel(tr("波特率"), this));
    serialRow->addWidget(baudBox);
    auto* form = new QFormLayout;
    form->addRow(tr("名称"), nameEdit);
    form->addRow(serialChoice, serialRow);
    form->addRow(networkChoice, addressEdit);
    form->addRow(tr("驱动"), driverBox);
    form->addRow(tr("通道"), channelBox);
    form->addRow(tr("从站地址"), slaveBox);
    auto* layout = new QVBoxLayout(this);
    // Wide enough that a refusal's reason reads on a line or two.
    setMinimumWidth(420);
    layout->addLayout(form);
    layout->addWidget(reasonLabel);
    layout->addLayout(ButtonRow(okButton, cancelButton));
}

void BenchSupplyForm::ShowWhere() {
    const bool serial = serialChoice->isChecked();
    portBox->setEnabled(serial);
    baudBox->setEnabled(serial);
    addressEdit->setEnabled(!serial);
}

BenchSupply BenchSupplyForm::Supply() const {
    // Builds a fresh supply from the fields, so only the chosen transport's fields are filled and
    // the other's keep their defaults; a baud text that is not a number reads as 0 through toInt.
    // The name is stored both in the supply and in its settings.
    BenchSupply supply;
    supply.name = Trimmed(nameEdit->text());
    if (serialChoice->isChecked()) {
        supply.portName = Trimmed(portBox->currentText());
        supply.baudRate = baudBox->currentText().toInt();
    } else {
        supply.settings.address = Trimmed(addressEdit->text());
    }
    supply.settings.driver = driverBox->currentText().toStdString();
    if (channelBox->value() != 0)
        supply.settings.channel = channelBox->value();
    supply.settings.slave = slaveBox->value();
    supply.settings.name = supply.name;
    return supply;
}

void BenchSupplyForm::Confirm() {
    // On refusal the form stays open with every reason listed under the fields, and the operator
    // may correct them and press again.
    const std::vector<SettingsRefusal> refusals = BenchSupplyRefusals(Supply(), taken_);
    if (refusals.empty())
        return accept();
    reasonLabel->setText(RefusalLines(refusals));
    reasonLabel->show();
}

// ---- The bench -------------------------------------------------------------------------------

BenchDialog::BenchDialog(const std::string& firstName, BenchRead read, QWidget* parent)
    : QDialog(parent), firstName_(firstName), supplies_(std::move(read.supplies)) {
    setWindowTitle(tr("电源"));
    CreateControls();
    // Sections the reader refused are listed once, above the table, because a save writes only
    // supplies_ and drops them.
    if (!read.refusals.empty()) {
        QStringList lines = {tr("bench.ini 中以下各节未被读取，保存时不再保留：")};
        for (const SettingsRefusal& refusal : read.refusals)
            lines << Text(DescribeRefusal(refusal));
        refusalLabel->setText(lines.join(QLatin1Char('\n')));
        refusalLabel->show();
    }
    // The first entry starts selected; an empty list selects nothing.
    ShowSupplies(supplies_.empty() ? -1 : 0);
}

bool BenchDialog::Edit(QWidget* parent, const std::string& firstName) {
    BenchDialog dialog(firstName, LoadBench(firstName), parent);
    // Save is the only path that accepts, so Accepted means SaveBench succeeded; Cancel leaves the
    // file untouched.
    return dialog.exec() == QDialog::Accepted;
}

void BenchDialog::CreateControls() {
    setModal(true);
    refusalLabel = new QLabel(this);
    refusalLabel->setWordWrap(true);
    refusalLabel->setStyleSheet(QStringLiteral("color: #c00000"));
    refusalLabel->hide();
    auto* caption = new QLabel(
        tr("第一台电源（%1）在主窗口中设置；这里列出同时驱动的其他电源。").arg(Text(firstName_)),
        this);
    caption->setWordWrap(true);

    table = new QTableWidget(0, 4, this);
    table->setHorizontalHeaderLabels({tr("名称"), tr("端口或地址"), tr("波特率"), tr("驱动")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are never edited in place: every change goes through the form, so it is checked before
    // it reaches supplies_.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setMinimumWidth(480);
    connect(table, &QTableWidget::itemSelectionChanged, this, &BenchDialog::ShowButtons);
    // The row and column that cellDoubleClicked passes are dropped; EditSupply reads the current
    // row instead.
    connect(table, &QTableWidget::cellDoubleClicked, this, &BenchDialog::EditSupply);

    addButton = new QPushButton(tr("添加"), this);
    editButton = new QPushButton(tr("编辑…"), this);
    removeButton = new QPushButton(tr("删除"), this);
    upButton = new QPushButton(tr("上移"), this);
    downButton = new QPushButton(tr("下移"), this);
    saveButton = new QPushButton(tr("保存"), this);
    cancelButton = new QPushButton(tr("取消"), this);
    connect(addButton, &QPushButton::clicked, this, &BenchDialog::AddSupply);
    connect(editButton, &QPushButton::clicked, this, &BenchDialog::EditSupply);
    connect(removeButton, &QPushButton::clicked, this, &BenchDialog::RemoveSupply);
    connect(upButton, &QPushButton::clicked, this, [this] { MoveSupply(-1); });
    connect(downButton, &QPushButton::clicked, this, [this] { MoveSupply(1); });
    connect(saveButton, &QPushButton::clicked, this, &BenchDialog::Save);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* listRow = new QHBoxLayout;
    listRow->addWidget(table, 1);
    listRow->addLayout(ButtonColumn({addButton, editButton, removeButton, upButton, downButton}));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(refusalLabel);
    layout->addWidget(caption);
    layout->addLayout(listRow);
    layout->addLayout(ButtonRow(saveButton, cancelButton));
}

void BenchDialog::ShowSupplies(int currentRow) {
    // Rebuilds every row from supplies_ and replaces all items; a network supply's baud cell stays
    // empty.
    table->setRowCount(int(supplies_.size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        const BenchSupply& supply = supplies_[size_t(row)];
        const bool serial = supply.settings.address.empty();
        const QString cells[] = {
            Text(supply.name), Text(serial ? supply.portName : supply.settings.address),
            serial ? QString::number(supply.baudRate) : QString(), Text(supply.settings.driver)};
        for (int column = 0; column < 4; ++column)
            table->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    table->resizeColumnsToContents();
    table->clearSelection();
    // ShowButtons is called directly because the selection calls above need not emit
    // itemSelectionChanged when the selection ends as it was, for example an empty list before and
    // after.
    if (currentRow >= 0)
        table->selectRow(currentRow);
    ShowButtons();
}

void BenchDialog::ShowButtons() {
    const int row = table->currentRow();
    // Up needs a row above and down a row below: with three rows, row 0 enables only down and row
    // 2 only up.
    const bool chosen = !table->selectedItems().isEmpty();
    editButton->setEnabled(chosen);
    removeButton->setEnabled(chosen);
    upButton->setEnabled(chosen && row > 0);
    downButton->setEnabled(chosen && row + 1 < table->rowCount());
}

std::vector<std::string> BenchDialog::TakenNames(int exceptRow) const {
    // Example: first supply A and entries B and C; exceptRow 1 gives {A, B}, so C may keep its own
    // name while it is edited, and -1 excludes no entry, as for a new supply.
    std::vector<std::string> taken = {firstName_};
    for (size_t row = 0; row < supplies_.size(); ++row)
        if (int(row) != exceptRow)
            taken.push_back(supplies_[row].name);
    return taken;
}

void BenchDialog::AddSupply() {
    BenchSupplyForm form(BenchSupply{}, TakenNames(-1), this);
    if (form.exec() != QDialog::Accepted)
        return;
    supplies_.push_back(form.Supply());
    // The new entry is last and becomes selected.
    ShowSupplies(int(supplies_.size()) - 1);
}

void BenchDialog::EditSupply() {
    const int row = table->currentRow();
    if (row < 0)
        return;
    // The entry's own row is left out of the taken names, so confirming it unchanged is not
    // refused as a duplicate.
    BenchSupplyForm form(supplies_[size_t(row)], TakenNames(row), this);
    if (form.exec() != QDialog::Accepted)
        return;
    supplies_[size_t(row)] = form.Supply();
    ShowSupplies(row);
}

void BenchDialog::RemoveSupply() {
    const int row = table->currentRow();
    if (row < 0)
        return;
    supplies_.erase(supplies_.begin() + row);
    // The row that moved up into the gap is selected, or the new last row when the last was
    // removed: removing row 2 of three selects row 1, and removing the only entry passes -1,
    // selecting nothing.
    ShowSupplies(std::min(row, int(supplies_.size()) - 1));
}

void BenchDialog::MoveSupply(int by) {
    const int row = table->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= int(supplies_.size()))
        return;
    std::swap(supplies_[size_t(row)], supplies_[size_t(to)]);
    // The selection follows the moved entry, so repeated presses keep moving the same supply.
    ShowSupplies(to);
}

void BenchDialog::Save() {
    std::string why;
    // SaveBench gives its reason in why; on failure the dialog stays open with supplies_
    // unchanged, so the operator can retry or cancel.
    if (SaveBench(supplies_, why))
        return accept();
    QMessageBox box(QMessageBox::Warning, tr("提示"), tr("电源列表未能保存。"), QMessageBox::Ok,
                    this);
    box.setInformativeText(Text(why));
    box.exec();
}
