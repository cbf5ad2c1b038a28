#pragma once
// The window of a bench: a strip of tabs above the layout, one per supply (its whole panel, as the
// window of one supply shows it) and one for the overview. The window grows by the strip; nothing
// inside a panel moves.

#include <QWidget>
#include <vector>

#include "session/Bench.h"

class BenchOverview;
class QStackedWidget;
class QTabBar;
class TFrmMain;

class BenchWindow : public QWidget {
    Q_OBJECT
public:
    explicit BenchWindow(Bench bench);
    ~BenchWindow() override;

    QTabBar* tabs;           // a tab per supply, by its name, then "总览"
    QStackedWidget* pages;   // the panels and the overview, as the tabs choose
    BenchOverview* overview; // the last page
    // The panels in the bench's order; the first is the first supply's (FrmMain).
    const std::vector<TFrmMain*>& Panels() const { return panels_; }

protected:
    // Every running sequence trips and every supply closes, side by side, within one close.
    void closeEvent(QCloseEvent* event) override;

private:
    Bench bench_;
    std::vector<TFrmMain*> panels_;
    bool closing_ = false;
};
