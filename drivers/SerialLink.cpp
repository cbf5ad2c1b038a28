/*
 * Each ILink call is handed to a ComChannel built from the port's number text and the baud rate;
 * Transact and Exchange return whatever reply the channel filled in.
 */
#include "drivers/SerialLink.h"

namespace drivers {

SerialLink::SerialLink(std::string portName, std::string baudRateText)
    : portName_(std::move(portName)), channel_(PortNumberText(portName_), std::move(baudRateText)) {
}

std::string SerialLink::Transact(const std::string& line) {
    std::string reply;
    channel_.Transact(line, true, reply);
    return reply;
}

bool SerialLink::Post(const std::string& line) {
    std::string reply;
    channel_.Transact(line, false, reply);
    // Post waits for no reply, so success is read from the thread's last transaction cause, not
    // from the reply.
    return LastTransactCause().failure == TransactFailure::None;
}

std::string SerialLink::Exchange(const std::string& request, const ReplyFrame& frame) {
    std::string reply;
    channel_.Exchange(request, frame, reply);
    return reply;
}

} // namespace drivers
