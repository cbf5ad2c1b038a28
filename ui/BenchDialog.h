#pragma once
// The bench dialog: the supplies driven besides the first one, as bench.ini lists them, added,
// edited, removed and put in order, then saved to bench.ini at once (atomically). An entry is
// checked as the file's reader would read it back (BenchSupplyRefusals), so a saved bench reads
// back whole.

#include <QDialog>
#include <string>
#include <vector>

#include "drivers/BenchFile.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;

// One supply's fields; 确定 closes it only when the supply would be read back from the file.
class BenchSupplyForm : public QDialog {
    Q_OBJECT
public:
    // taken: the names the supply may not have (the first supply's and the other entries').
    BenchSupplyForm(const BenchSupply& supply, std::vector<std::string> taken, QWidget* parent);

    // The supply as the fields hold it; after 确定 one that the file takes.
    BenchSupply Supply() const;

    QLineEdit* nameEdit;
    QRadioButton* serialChoice;  // "串口": port and baud rate
    QComboBox* portBox;          // the machine's ports; any other name may be typed
    QComboBox* baudBox;          // the window's rates, and the supply's own when it differs
    QRadioButton* networkChoice; // "网络": address
    QLineEdit* addressEdit;      // tcp:HOST:PORT
    QComboBox* driverBox;        // DriverEntries(), each described in its tool tip
    QSpinBox* channelBox;        // 0: "默认", the supply's own choice
    QSpinBox* slaveBox;
    QLabel* reasonLabel; // why 确定 was refused
    QPushButton* okButton;
    QPushButton* cancelButton;

private:
    void CreateControls(const BenchSupply& supply);
    void ShowWhere();
    void Confirm();

    std::vector<std::string> taken_;
};

class BenchDialog : public QDialog {
    Q_OBJECT
public:
    // read: bench.ini as LoadBench found it; its refusals are shown, as those sections are not
    // kept by a save. firstName: the first supply's name, which no entry may take.
    BenchDialog(const std::string& firstName, BenchRead read, QWidget* parent);

    // Reads bench.ini and lets the operator edit it; true when the edited bench was saved.
    static bool Edit(QWidget* parent, const std::string& firstName);

    const std::vector<BenchSupply>& Supplies() const { return supplies_; }

    QLabel* refusalLabel; // the sections of the file that were not read
    QTableWidget* table;  // one row a supply: name, port or address, baud rate, driver
    QPushButton* addButton;
    QPushButton* editButton;
    QPushButton* removeButton;
    QPushButton* upButton;
    QPushButton* downButton;
    QPushButton* saveButton;
    QPushButton* cancelButton;

private:
    void CreateControls();
    void ShowSupplies(int currentRow);
    void ShowButtons();
    // The names an entry may not take: the first supply's and every other entry's.
    std::vector<std::string> TakenNames(int exceptRow) const;
    void AddSupply();
    void EditSupply();
    void RemoveSupply();
    void MoveSupply(int by);
    void Save();

    std::string firstName_;
    std::vector<BenchSupply> supplies_;
};
