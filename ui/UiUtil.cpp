#include "UiUtil.h"

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <exception>

QStringList BaudRateChoices() {
    return {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("115200")};
}

void SetButtonsEnabled(QWidget* window, bool enabled) {
    // A dialog of the window is a window of its own: its buttons follow its own state. A bench's
    // panel is no window: its buttons are those in its bench's window.
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->window() == window->window())
            button->setEnabled(enabled);
}

void DelayPumping(int milliseconds) {
    QEventLoop loop;
    // A precise timer never fires early, so the wait lasts at least the given time.
    QTimer::singleShot(std::max(0, milliseconds), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        DelayPumping(10);
    }
    return true;
}

void InstallFontSubstitutes() {
    // Windows knows the font by its English name too: an English system may know it only so.
    QFont::insertSubstitutions(QStringLiteral("微软雅黑"), {QStringLiteral("Microsoft YaHei"),
                                                            QStringLiteral("WenQuanYi Micro Hei"),
                                                            QStringLiteral("Noto Sans CJK SC"),
                                                            QStringLiteral("Noto Sans SC")});
}

void ShowHandlerError(QWidget* parent, const QString& message) {
    QString text = message;
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    QMessageBox::critical(parent, QApplication::applicationName(), text);
}

void RunHandler(QWidget* parent, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowHandlerError(parent, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowHandlerError(parent, QStringLiteral("Unknown error"));
    }
}

CentreOnFirstShow::CentreOnFirstShow(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
}

bool CentreOnFirstShow::eventFilter(QObject* watched, QEvent* event) {
    QWindow* handle = window_->windowHandle();
    if (watched == window_ && event->type() == QEvent::Show && !shown_) {
        shown_ = true;
        Centre();
        if (handle)
            handle->installEventFilter(this);
    } else if (handle && watched == handle && event->type() == QEvent::Expose) {
        handle->removeEventFilter(this);
        if (handle->frameMargins() != centredMargins_)
            Centre();
    }
    return QObject::eventFilter(watched, event);
}

void CentreOnFirstShow::Centre() {
    const QScreen* screen = window_->screen();
    const QWindow* handle = window_->windowHandle();
    if (!screen || !handle)
        return;
    centredMargins_ = handle->frameMargins();
    QRect outer(QPoint(), window_->size().grownBy(centredMargins_));
    outer.moveCenter(screen->availableGeometry().center());
    // Placed by the client area, so the frame lands where it was computed to go.
    const QPoint client = outer.topLeft() + QPoint(centredMargins_.left(), centredMargins_.top());
    window_->setGeometry(QRect(client, window_->size()));
}
