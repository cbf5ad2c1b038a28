/*
 * Supports the window tests: WindowTest opens TFrmMain on a fresh AppDir and, at teardown, ends
 * its worker before the window goes. BoxAnswerer checks every 20 ms for a modal message box and
 * presses its OK.
 */
#include "WindowFixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

BoxAnswerer::BoxAnswerer() : timer_(new QTimer) {
    timer_->setInterval(20);
    QObject::connect(timer_, &QTimer::timeout, [this] {
        // A modal box runs its own event loop, which still fires this timer, so a box opened by a
        // click is answered while that click is still running.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.informative = box->informativeText();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
    });
    timer_->start();
}

BoxAnswerer::~BoxAnswerer() {
    delete timer_;
}

WindowLocale::WindowLocale(const std::string& name)
    : numeric_({name}, QLocale(QString::fromStdString(name)).decimalPoint().at(0).toLatin1()) {
    QLocale::setDefault(QLocale(QString::fromStdString(name)));
}

WindowLocale::~WindowLocale() {
    // previous_ was constructed before the constructor's setDefault, so it holds the default from
    // before and is restored here.
    QLocale::setDefault(previous_);
}

bool PumpFor(const std::function<bool()>& condition, int limitMs) {
    return QTest::qWaitFor(condition, limitMs);
}

std::map<QString, QRect> Places(const QWidget& window) {
    std::map<QString, QRect> places;
    for (const QWidget* child : window.findChildren<QWidget*>())
        if (!child->objectName().isEmpty())
            places[child->objectName()] = child->geometry();
    return places;
}

void WindowTest::SetUp() {
    AppDir = dir.Path();
    ComPortName = "com1";
    ComBaudRate = 115200;
    RatedVoltage = 0;
    RatedCurrent = 0;
}

void WindowTest::TearDown() {
    // No worker may outlive its window. The tests of closing close it themselves; the others end
    // the worker at once instead of paying the close sequence's one-second wait.
    if (window) {
        WorkerOwner& workers = window->Session().Workers();
        // RequestStop does not wait; PumpFor turns the event loop until Running reports false, for
        // up to 10 s.
        workers.RequestStop();
        EXPECT_TRUE(PumpFor([&] { return !workers.Running(); })) << "the worker did not end";
    }
    window.reset();
}

void WindowTest::OpenMainWindow() {
    window = std::make_unique<TFrmMain>();
    window->show();
    // Focus moves only within the active window.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
}

SeenBox WindowTest::Connect() {
    BoxAnswerer answerer;
    // The answerer's timer closes any box the click opens within the box's own loop, so seen is
    // filled once click returns.
    window->b1->click();
    return answerer.seen;
}

void WindowTest::CloseWindow() {
    window->close();
    ASSERT_FALSE(window->isVisible());
}
