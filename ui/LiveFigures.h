#pragma once
// The figures of a stretch selected on the live charts, in a small window of its own beside the
// main window, so that the main window's fixed layout neither moves nor is covered. Its button or
// its closing clears the selection.

#include <QWidget>

#include "review/RecordingData.h"

class QPushButton;
class StretchPanel;

class LiveFigures : public QWidget {
    Q_OBJECT
public:
    explicit LiveFigures(QWidget* mainWindow);

    // Shows the stretch's figures; the first time beside the main window, where the screen has
    // room for it.
    void ShowStretch(const RecordingData& readings, const Stretch& stretch);

    StretchPanel* figures;
    QPushButton* clear; // "清除选择"

signals:
    // The operator is done with the selection.
    void cleared();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void PlaceBesideMainWindow();

    bool placed_ = false;
};
