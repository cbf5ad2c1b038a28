#pragma once
// The family's lines over a serial port: opened and closed around each transaction, or held open
// between them once the family's driver asks; the cause of a failure is in LastTransactCause.

#include <string>

#include "common/uCheckAll.h"
#include "drivers/Driver.h"

namespace drivers {

class SerialLink : public ILink {
public:
    SerialLink(std::string portName, std::string baudRateText);
    std::string Transact(const std::string& line) override;
    bool Post(const std::string& line) override;
    std::string Exchange(const std::string& request, const ReplyFrame& frame) override;
    // The calling thread's last transaction.
    TransactCause Cause() const override { return LastTransactCause(); }
    void KeepPortOpen(bool keep) override { channel_.HoldOpen(keep); }
    // The port's name ("COM5"), as the operator chose it.
    std::string Where() const override { return portName_; }

private:
    std::string portName_;
    ComChannel channel_;
};

} // namespace drivers
