/*
 * Carries lines to a LAN supply over one held TCP stream. Send connects when needed and writes the
 * bytes. Collect reads until the reply is whole, a quiet pause ends it, or the limit passes. Fail
 * records the cause and drops the stream, so the next Send connects afresh. cause_ is cleared at
 * each Send, so Cause describes only the latest transaction. ParseTcpAddress and TcpAddressText
 * convert between the written address and its host and port.
 */
#include "drivers/TcpLink.h"

#include <chrono>
#include <functional>

#include "common/TextUtil.h"

namespace drivers {

namespace {

// Used separately as the connect timeout, the send timeout and the span Collect waits for a reply.
constexpr int kLimitMs = 1000;

// A CRLF reply keeps its CR once Transact cuts at the first LF; this removes it and any other CR
// or LF.
std::string WithoutLineEnds(std::string text) {
    std::erase(text, '\r');
    std::erase(text, '\n');
    return text;
}

} // namespace

TcpLink::TcpLink(std::string host, std::string port)
    : host_(std::move(host)), port_(std::move(port)) {
    // Rebuilt through TcpAddressText, so an IPv6 host gets its brackets back for Where and the
    // messages.
    cause_.devicePath = TcpAddressText({host_, port_});
}

std::string TcpLink::Transact(const std::string& line) {
    if (!Send(line + "\n"))
        return {};
    // The reply is whole once any LF arrived; bytes after the first LF are dropped. A failed
    // Collect returns empty, which yields an empty reply.
    const auto holdsLine = [](const std::string& bytes) {
        return bytes.find('\n') != std::string::npos;
    };
    const std::string received = Collect(holdsLine, {});
    return WithoutLineEnds(received.substr(0, received.find('\n')));
}

bool TcpLink::Post(const std::string& line) {
    return Send(line + "\n");
}

std::string TcpLink::Exchange(const std::string& request, const ReplyFrame& frame) {
    // A frame that awaits no reply returns empty right after sending; a failed send returns empty
    // with its cause set.
    if (!Send(request) || !frame.AwaitsReply())
        return {};
    return Collect([&frame](const std::string& bytes) { return frame.WholeIn(bytes); },
                   frame.quiet);
}

bool TcpLink::Connected() {
    if (stream_) {
        // A late reply to an earlier line belongs to no transaction: it must not start this
        // reply.
        std::error_code error;
        // Receive with a zero wait appends only what is already buffered; the loop ends at the
        // first empty read or error.
        for (std::string stale; !(error = stream_->Receive(stale, 0)) && !stale.empty();)
            stale.clear();
        if (!error)
            return true;
        // The supply closed the connection since the last line: what the connect set up on it
        // (a channel, say) may be gone, so this line fails instead of going out on a new
        // connection before anyone has looked (Interruptions).
        Fail(TransactFailure::PortLost, error);
        return false;
    }
    // A failed connect reaches Fail with no stream, so it does not count as an interruption.
    platform::OpenedTcpStream opened = platform::ConnectTcp(host_, port_, kLimitMs);
    if (!opened.stream) {
        Fail(TransactFailure::OpenFailed, opened.error);
        return false;
    }
    stream_ = std::move(opened.stream);
    return true;
}

bool TcpLink::Send(const std::string& bytes) {
    // Clears any failure left from an earlier transaction, so it is not reported for this one.
    cause_.failure = TransactFailure::None;
    cause_.systemError = {};
    if (!Connected())
        return false;
    if (const std::error_code error = stream_->SendAll(bytes, kLimitMs)) {
        Fail(TransactFailure::SendFailed, error);
        return false;
    }
    return true;
}

std::string TcpLink::Collect(const std::function<bool(const std::string&)>& whole,
                             std::chrono::milliseconds quiet) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const Clock::time_point end = Clock::now() + milliseconds(kLimitMs);
    std::string received;
    Clock::time_point lastArrival = Clock::now();
    while (!whole(received)) {
        const Clock::time_point now = Clock::now();
        // The quiet pause counts only after a first byte. Example: quiet 50 ms and bytes at 10 ms,
        // then nothing: at 60 ms the partial bytes are returned as the reply, not as a failure.
        const bool pauseEnds = quiet.count() > 0 && !received.empty();
        if (pauseEnds && now - lastArrival >= quiet)
            break;
        auto left = std::chrono::duration_cast<milliseconds>(end - now);
        // The deadline passing before the reply is whole is NoReply, even when some bytes came.
        if (left.count() <= 0) {
            Fail(TransactFailure::NoReply, {});
            return {};
        }
        // The wait is cut to the rest of the pause, e.g. 30 ms after the last byte with quiet 50
        // ms waits at most 20 ms.
        if (pauseEnds)
            left = std::min(left,
                            std::chrono::duration_cast<milliseconds>(quiet - (now - lastArrival)));
        const std::size_t before = received.size();
        if (const std::error_code error = stream_->Receive(received, int(left.count()))) {
            Fail(TransactFailure::PortLost, error);
            return {};
        }
        // Only a read that added bytes restarts the pause.
        if (received.size() > before)
            lastArrival = Clock::now();
    }
    return received;
}

void TcpLink::Fail(TransactFailure failure, std::error_code error) {
    cause_.failure = failure;
    cause_.systemError = error;
    // The next transaction connects afresh; a connection given up is an interruption.
    if (stream_)
        ++interruptions_;
    stream_.reset();
}

std::optional<TcpAddress> ParseTcpAddress(const std::string& text) {
    const std::string prefix = "tcp:";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::string rest = text.substr(prefix.size());
    // An IPv6 address is written in brackets, as in a URL: its colons are no port's.
    const bool bracketed = !rest.empty() && rest.front() == '[';
    // Unbracketed, the last colon splits host from port. Bracketed, e.g. "[::1]:5025", hostEnd is
    // the ']' at 4 and the port colon must follow at 5, giving host "::1" and port "5025".
    const std::size_t hostEnd = bracketed ? rest.find(']') : rest.rfind(':');
    const std::size_t colon = bracketed && hostEnd != std::string::npos ? hostEnd + 1 : hostEnd;
    if (hostEnd == std::string::npos || colon >= rest.size() || rest[colon] != ':')
        return std::nullopt;
    TcpAddress address{rest.substr(bracketed ? 1 : 0, hostEnd - (bracketed ? 1 : 0)),
                       rest.substr(colon + 1)};
    // An unbracketed host with a colon, as in "tcp:a:b:80", is refused.
    if (address.host.empty() || (!bracketed && address.host.find(':') != std::string::npos))
        return std::nullopt;
    int32_t port = 0;
    const bool digitsOnly = address.port.find_first_not_of("0123456789") == std::string::npos;
    // The digit check turns away signs and spaces; the range turns away "0" and "65536".
    if (digitsOnly && TryTextToInt(address.port, port) && port >= 1 && port <= 65535)
        return address;
    return std::nullopt;
}

std::string TcpAddressText(const TcpAddress& address) {
    // A colon marks an IPv6 host, bracketed again so ParseTcpAddress reads the text back.
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return "tcp:" + (ipv6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

} // namespace drivers
