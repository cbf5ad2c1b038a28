/*
 * Hosts every panel of a bench and its overview in one window, with a tab bar choosing the page of
 * a stacked widget. Tab i and page i are added together, with the overview last, so a tab's index
 * is also its page's index. Closing waits for every panel's acquisition through CloseAcquisitions,
 * pumping events meanwhile, before the close is accepted.
 */
#include "BenchWindow.h"

#include <QCloseEvent>
#include <QStackedWidget>
#include <QTabBar>

#include "BenchOverview.h"
#include "UiUtil.h"
#include "uFrmMain.h"

namespace {

// The close waits as the window's own close does: its messages go on meanwhile.
class PumpingWait : public IWorkerWait {
public:
    bool WaitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit) override {
        return PumpUntil(condition, limit);
    }
};

} // namespace

BenchWindow::BenchWindow(Bench bench) : bench_(std::move(bench)) {
    setObjectName(QStringLiteral("BenchWindow"));
    setWindowFlags(kMainWindowFlags);
    tabs = new QTabBar(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->setExpanding(false);
    pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    for (const std::shared_ptr<SupplyPlace>& place : bench_.places) {
        auto* panel = new TFrmMain(pages, place, bench_.publisher);
        panels_.push_back(panel);
        pages->addWidget(panel);
        tabs->addTab(QString::fromStdString(place->Name()));
    }
    overview = new BenchOverview(panels_, pages);
    pages->addWidget(overview);
    tabs->addTab(tr("总览"));
    // This relies on tabs and pages being added in the same order.
    connect(tabs, &QTabBar::currentChanged, pages, &QStackedWidget::setCurrentIndex);

    // The first panel fixes the size; the window is that panel plus the height of the tab strip.
    const QSize panel = panels_.front()->size();
    const int strip = tabs->sizeHint().height();
    tabs->setGeometry(0, 0, panel.width(), strip);
    pages->setGeometry(0, strip, panel.width(), panel.height());
    resize(panel.width(), panel.height() + strip);
    setFont(panels_.front()->font());
    setWindowTitle(panels_.front()->windowTitle());
    new CentreOnFirstShow(this);
}

BenchWindow::~BenchWindow() = default;

void BenchWindow::closeEvent(QCloseEvent* event) {
    // A second close request while the first is still waiting for the workers is ignored.
    if (closing_) {
        event->ignore();
        return;
    }
    // Set before the wait, which pumps events and may deliver another close request; it is never
    // cleared, since this close is accepted at the end.
    closing_ = true;
    std::vector<Acquisition*> acquisitions;
    for (TFrmMain* panel : panels_)
        acquisitions.push_back(&panel->Session());
    PumpingWait wait;
    CloseAcquisitions(acquisitions, bench_.publisher.get(), wait, std::chrono::milliseconds(1000),
                      kSinkFinishLimit);
    // Each panel's sequence dialog is finished only after every acquisition has been closed.
    for (TFrmMain* panel : panels_)
        panel->FinishSequenceDialog();
    event->accept();
}
