#include "drivers/SerialLink.h"

#include "common/uCheckAll.h"

namespace drivers {

std::string SerialLink::Transact(const std::string& line) {
    std::string reply;
    ComTransact(PortNumberText(portName_), baudRateText_, line, true, reply);
    return reply;
}

bool SerialLink::Post(const std::string& line) {
    std::string reply;
    ComTransact(PortNumberText(portName_), baudRateText_, line, false, reply);
    return LastTransactCause().failure == TransactFailure::None;
}

} // namespace drivers
