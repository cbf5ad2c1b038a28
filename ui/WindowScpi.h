#pragma once
// The window's supplies as SCPI instruments on the [scpi] port, from the window's start until its
// close begins: no client sets a supply while it closes.

#include <QObject>
#include <memory>
#include <vector>

#include "scpi/ScpiServer.h"

class QWidget;
class TFrmMain;

class WindowScpi : public QObject {
public:
    // The panels' acquisitions exist and no worker has started yet. Without [scpi] listen=, or
    // when the port cannot be had (said on standard error), nothing is served.
    WindowScpi(QWidget& window, const std::vector<TFrmMain*>& panels);
    ~WindowScpi() override;

    // The port served; 0 when nothing is.
    int Port() const { return server_ ? server_->Port() : 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<scpi::ScpiServer> server_;
};
