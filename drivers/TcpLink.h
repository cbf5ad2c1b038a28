#pragma once
// The family's lines over a LAN supply's raw socket ("tcp:HOST:PORT", "tcp:[::1]:PORT"). The
// connection stays open between transactions and is made again by the transaction after a
// failure, so that a supply that was switched off is found again once it is back; every address
// the host name resolves to is tried in turn. A line never goes out on a new connection in the
// transaction that found the old one lost: Interruptions() tells the worker first.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "drivers/Driver.h"
#include "platform/Platform.h"

namespace drivers {

class TcpLink : public ILink {
public:
    TcpLink(std::string host, std::string port);
    // Sends line + LF and reads one reply line within the transaction's 1000 ms; CR and LF are
    // stripped.
    std::string Transact(const std::string& line) override;
    bool Post(const std::string& line) override;
    std::string Exchange(const std::string& request, const ReplyFrame& frame) override;
    TransactCause Cause() const override { return cause_; }
    std::uint64_t Interruptions() const override { return interruptions_; }
    // The address as the operator configured it ("tcp:HOST:PORT").
    std::string Where() const override { return cause_.devicePath; }

private:
    // Connects when there is no usable connection; false (the cause kept) when that fails.
    bool Connected();
    bool Send(const std::string& bytes);
    // What arrives until it is whole or the line has been quiet for `quiet` after a byte (never
    // when zero), within the transaction's limit; empty on failure.
    std::string Collect(const std::function<bool(const std::string&)>& whole,
                        std::chrono::milliseconds quiet);
    void Fail(TransactFailure failure, std::error_code error);

    std::string host_, port_;
    std::unique_ptr<platform::TcpStream> stream_;
    TransactCause cause_;
    std::uint64_t interruptions_ = 0; // connections lost or given up
};

// "tcp:HOST:PORT" split into host and port; an IPv6 host is written in brackets
// ("tcp:[::1]:5025", host "::1"). Empty when the text is not of that form.
struct TcpAddress {
    std::string host, port;
};
std::optional<TcpAddress> ParseTcpAddress(const std::string& text);

// The address as it is written: "tcp:HOST:PORT", an IPv6 host in brackets.
std::string TcpAddressText(const TcpAddress& address);

} // namespace drivers
