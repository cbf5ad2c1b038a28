#include "drivers/TcpLink.h"

#include <chrono>
#include <functional>

#include "common/TextUtil.h"

namespace drivers {

namespace {

constexpr int kLimitMs = 1000;

std::string WithoutLineEnds(std::string text) {
    std::erase(text, '\r');
    std::erase(text, '\n');
    return text;
}

} // namespace

TcpLink::TcpLink(std::string host, std::string port)
    : host_(std::move(host)), port_(std::move(port)) {
    cause_.devicePath = "tcp:" + host_ + ":" + port_;
}

std::string TcpLink::Transact(const std::string& line) {
    if (!Send(line + "\n"))
        return {};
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
    if (!Send(request) || !frame.AwaitsReply())
        return {};
    return Collect([&frame](const std::string& bytes) { return frame.WholeIn(bytes); },
                   frame.quiet);
}

bool TcpLink::Connected() {
    if (stream_) {
        // A late reply to an earlier line belongs to no transaction: it must not start this
        // reply. A connection the supply has closed is made again.
        std::error_code error;
        for (std::string stale; !(error = stream_->Receive(stale, 0)) && !stale.empty();)
            stale.clear();
        if (!error)
            return true;
        stream_.reset();
    }
    platform::OpenedTcpStream opened = platform::ConnectTcp(host_, port_, kLimitMs);
    if (!opened.stream) {
        Fail(TransactFailure::OpenFailed, opened.error);
        return false;
    }
    stream_ = std::move(opened.stream);
    return true;
}

bool TcpLink::Send(const std::string& bytes) {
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
        const bool pauseEnds = quiet.count() > 0 && !received.empty();
        if (pauseEnds && now - lastArrival >= quiet)
            break;
        auto left = std::chrono::duration_cast<milliseconds>(end - now);
        if (left.count() <= 0) {
            Fail(TransactFailure::NoReply, {});
            return {};
        }
        if (pauseEnds)
            left = std::min(left,
                            std::chrono::duration_cast<milliseconds>(quiet - (now - lastArrival)));
        const std::size_t before = received.size();
        if (const std::error_code error = stream_->Receive(received, int(left.count()))) {
            Fail(TransactFailure::PortLost, error);
            return {};
        }
        if (received.size() > before)
            lastArrival = Clock::now();
    }
    return received;
}

void TcpLink::Fail(TransactFailure failure, std::error_code error) {
    cause_.failure = failure;
    cause_.systemError = error;
    // The next transaction connects afresh.
    stream_.reset();
}

std::optional<TcpAddress> ParseTcpAddress(const std::string& text) {
    const std::string prefix = "tcp:";
    const std::size_t colon = text.rfind(':');
    if (text.compare(0, prefix.size(), prefix) != 0 || colon <= prefix.size())
        return std::nullopt;
    TcpAddress address{text.substr(prefix.size(), colon - prefix.size()), text.substr(colon + 1)};
    int32_t port = 0;
    const bool digitsOnly = address.port.find_first_not_of("0123456789") == std::string::npos;
    if (digitsOnly && TryTextToInt(address.port, port) && port >= 1 && port <= 65535)
        return address;
    return std::nullopt;
}

} // namespace drivers
