/*
 * Shows a selected stretch's figures in a tool window that follows the main window. The
 * constructor builds the figures panel and a clear button; ShowStretch fills the panel, shows the
 * window and places it beside the main window only on its first showing. The button and closing
 * the window both emit cleared.
 */
#include "LiveFigures.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "StretchPanel.h"

namespace {

// Between the main window's frame and this one's.
constexpr int kGapPixels = 8;

} // namespace

LiveFigures::LiveFigures(QWidget* mainWindow) : QWidget(mainWindow, Qt::Tool) {
    setObjectName(QStringLiteral("liveFigures"));
    setWindowTitle(tr("所选样本的统计"));
    setAccessibleName(windowTitle());
    figures = new StretchPanel(tr("所选时段"), this);
    figures->setObjectName(QStringLiteral("figures"));
    clear = new QPushButton(tr("清除选择"), this);
    clear->setObjectName(QStringLiteral("clear"));
    clear->setToolTip(tr("取消曲线上的选择并关闭本窗口"));
    connect(clear, &QPushButton::clicked, this, &LiveFigures::cleared);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(figures);
    layout->addWidget(clear, 0, Qt::AlignRight);
}

void LiveFigures::ShowStretch(const RecordingData& readings, const Stretch& stretch) {
    figures->ShowStretch(readings, stretch);
    if (isVisible())
        return;
    show();
    // Placed only once, so a window the operator has moved keeps its place when shown again.
    if (!placed_)
        PlaceBesideMainWindow();
}

void LiveFigures::PlaceBesideMainWindow() {
    // Set before the screen check, so a window without a screen is not placed again later.
    placed_ = true;
    const QWidget* main = parentWidget();
    const QScreen* screen = main->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QRect beside = main->frameGeometry();
    const QSize size = frameGeometry().size().expandedTo(sizeHint());
    // To the right where it fits, else to the left, else at the screen's right edge.
    int left = beside.right() + 1 + kGapPixels;
    // For example, with the main frame's right edge at 1000 the window starts at 1009; if it is
    // 400 wide and the screen ends at 1279, 1409 passes 1280 and the left side is tried.
    if (left + size.width() > room.right() + 1)
        left = beside.left() - kGapPixels - size.width() >= room.left()
                   ? beside.left() - kGapPixels - size.width()
                   : room.right() + 1 - size.width();
    // The window's top follows the main window's top, raised so its bottom stays on screen, then
    // kept below the screen's top.
    const int top = std::min(beside.top(), room.bottom() + 1 - size.height());
    move(left, std::max(top, room.top()));
}

void LiveFigures::closeEvent(QCloseEvent* event) {
    emit cleared();
    event->accept();
}
