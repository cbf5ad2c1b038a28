#pragma once
// Window helpers of the common module that need the toolkit.

#include <QMargins>
#include <QObject>
#include <chrono>
#include <functional>

#include <QStringList>

class QWidget;
class QString;

// The baud rates the window offers for a serial port, slowest first.
QStringList BaudRateChoices();

// The main window's frame: a sizeable border without a maximise button.
inline constexpr Qt::WindowFlags kMainWindowFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

// Centres a top-level window on its screen by its outer size (the frame included) when it is first
// shown, and again at its first exposure: a window manager may add its frame only when it maps
// the window. A child of the window; one per window.
class CentreOnFirstShow : public QObject {
public:
    explicit CentreOnFirstShow(QWidget* window);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Centre();

    QWidget* window_;
    bool shown_ = false;
    QMargins centredMargins_; // the frame as known when the window was last centred
};

// Sets the enabled state of every push button owned by the window, in the window's own order.
void SetButtonsEnabled(QWidget* window, bool enabled);

// Waits for the given time while processing window messages, without spinning.
void DelayPumping(int milliseconds);

// Processes window messages until the condition holds or limit has passed; true when it holds.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Lets the window's fonts resolve on machines that lack them (maps them to installed CJK fonts).
void InstallFontSubstitutes();

// The standard error box for an error that escaped a window handler: its message with a full stop
// appended, OK, the stop icon, captioned with the application's title.
void ShowHandlerError(QWidget* parent, const QString& message);

// Runs a window handler; an error that escapes it ends in the standard error box.
void RunHandler(QWidget* parent, const std::function<void()>& handler);
