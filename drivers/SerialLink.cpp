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

std::string SerialLink::Exchange(const std::string& request, const ReplyFrame& frame) {
    std::string reply;
    ComExchange(PortNumberText(portName_), baudRateText_, request, frame, reply);
    return reply;
}

} // namespace drivers
