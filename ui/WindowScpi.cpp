/*
 * Serves each panel's supply session under its supply's name, writing the server's lines to the
 * console, and watches the window so that serving stops at its Close event.
 */
#include "WindowScpi.h"

#include <QEvent>
#include <QWidget>

#include "common/uCheckAll.h"
#include "scpi/ServeSupplies.h"
#include "uFrmMain.h"

WindowScpi::WindowScpi(QWidget& window, const std::vector<TFrmMain*>& panels) {
    std::vector<scpi::ServedSupply> supplies;
    for (TFrmMain* panel : panels)
        supplies.push_back({panel->Session(), panel->ThisSupply().Name(), panel});
    server_ =
        scpi::ServeSupplies(supplies, [](const std::string& line) { WriteConsoleLine(line); });
    window.installEventFilter(this);
}

WindowScpi::~WindowScpi() = default;

bool WindowScpi::eventFilter(QObject* watched, QEvent* event) {
    // Once reset, Port gives 0, and later Close events reset a null pointer.
    if (event->type() == QEvent::Close)
        server_.reset();
    return QObject::eventFilter(watched, event);
}
