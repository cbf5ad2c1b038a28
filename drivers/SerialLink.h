#pragma once
// The family's lines over a serial port, one transaction each (the port is opened and closed
// around it); the cause of a failure is in LastTransactCause.

#include <string>

#include "drivers/Driver.h"

namespace drivers {

class SerialLink : public ILink {
public:
    SerialLink(std::string portName, std::string baudRateText)
        : portName_(std::move(portName)), baudRateText_(std::move(baudRateText)) {}
    std::string Transact(const std::string& line) override;
    bool Post(const std::string& line) override;
    std::string Exchange(const std::string& request, const ReplyFrame& frame) override;
    // The calling thread's last transaction.
    TransactCause Cause() const override { return LastTransactCause(); }

private:
    std::string portName_, baudRateText_;
};

} // namespace drivers
