// TCP on Linux: a client connection and a listener, each a non-blocking socket, every wait a poll
// with its limit.

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Platform.h"

namespace platform {

namespace {

// Reads errno at once, so it must run right after the failing call, before anything such as a
// close can overwrite it.
std::error_code LastError() {
    return {errno, std::generic_category()};
}

// Waits for the socket to become ready for events; a timeout is std::errc::timed_out.
std::error_code WaitFor(int socket, short events, int timeoutMs) {
    pollfd fd{socket, events, 0};
    // A negative timeoutMs makes poll wait without limit and zero makes it return at once; with
    // one descriptor, ready is 0 or 1.
    const int ready = poll(&fd, 1, timeoutMs);
    if (ready < 0)
        return LastError();
    return ready == 0 ? std::make_error_code(std::errc::timed_out) : std::error_code();
}

// Owns one connected non-blocking descriptor and closes it on destruction; copying is deleted so
// it is closed exactly once.
class LinuxTcpStream : public TcpStream {
public:
    explicit LinuxTcpStream(int socket) : socket_(socket) {}
    ~LinuxTcpStream() override { close(socket_); }
    LinuxTcpStream(const LinuxTcpStream&) = delete;
    LinuxTcpStream& operator=(const LinuxTcpStream&) = delete;

    // Each stall waits up to timeoutMs anew, so a send can take longer than timeoutMs in all; a
    // wait that runs out returns timed_out, and part of the text may already have been sent.
    std::error_code SendAll(const std::string& bytes, int timeoutMs) override {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t count =
                send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count > 0) {
                sent += std::size_t(count);
                continue;
            }
            // A full send buffer (EAGAIN) or an interrupted call (EINTR) leads to the wait and a
            // retry; any other errno ends the send.
            if (errno != EAGAIN && errno != EINTR)
                return LastError();
            if (const std::error_code error = WaitFor(socket_, POLLOUT, timeoutMs))
                return error;
        }
        return {};
    }

    // Appends at most one read of up to 1024 bytes; a timeout is no error and leaves into
    // unchanged.
    std::error_code Receive(std::string& into, int timeoutMs) override {
        const std::error_code waited = WaitFor(socket_, POLLIN, timeoutMs);
        if (waited == std::errc::timed_out)
            return {};
        if (waited)
            return waited;
        char buffer[1024];
        const ssize_t count = recv(socket_, buffer, sizeof buffer, 0);
        // Zero bytes is the peer's orderly shutdown, reported as connection_reset.
        if (count == 0)
            return std::make_error_code(std::errc::connection_reset);
        if (count < 0)
            return errno == EAGAIN || errno == EINTR ? std::error_code() : LastError();
        into.append(buffer, std::size_t(count));
        return {};
    }

private:
    int socket_;
};

// Connects one resolved address without blocking for longer than timeoutMs.
OpenedTcpStream ConnectAddress(const addrinfo& address, int timeoutMs) {
    // With SOCK_NONBLOCK, connect returns at once with EINPROGRESS; SOCK_CLOEXEC keeps the
    // descriptor from programs started by exec.
    const int socket =
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return {nullptr, LastError()};
    // Wrapped before connecting so each early return below closes the descriptor through the
    // destructor.
    auto stream = std::make_unique<LinuxTcpStream>(socket);
    if (connect(socket, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS)
            return {nullptr, LastError()};
        // Writability marks the end of the attempt, failed or not; SO_ERROR then tells which.
        if (const std::error_code error = WaitFor(socket, POLLOUT, timeoutMs))
            return {nullptr, error};
        int pending = 0;
        socklen_t length = sizeof pending;
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
            return {nullptr, LastError()};
        if (pending != 0)
            return {nullptr, {pending, std::generic_category()}};
    }
    return {std::move(stream), {}};
}

// The peer's address as text; an IPv4 peer of an IPv6 socket as IPv4.
std::string PeerText(const sockaddr_storage& peer) {
    // Sized for the longest IPv6 text, which also fits IPv4; zero-filled so a failed inet_ntop
    // yields an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return text;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        return text;
    }
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return text;
}

// Owns a bound, listening, non-blocking descriptor; Socket exposes it raw and Port gives the port
// read back after binding.
class LinuxTcpListener : public TcpListener {
public:
    LinuxTcpListener(int socket, int port) : socket_(socket), port_(port) {}
    ~LinuxTcpListener() override { close(socket_); }
    LinuxTcpListener(const LinuxTcpListener&) = delete;
    LinuxTcpListener& operator=(const LinuxTcpListener&) = delete;

    std::intptr_t Socket() const override { return socket_; }
    int Port() const override { return port_; }

    AcceptedTcpStream Accept() override {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // accept4 makes the new descriptor non-blocking and close-on-exec in the same call.
        const int socket = accept4(socket_, reinterpret_cast<sockaddr*>(&peer), &length,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
        // No pending connection (EAGAIN) or an interrupted call gives neither a stream nor an
        // error, so callers must check both.
        if (socket < 0)
            return {nullptr, "",
                    errno == EAGAIN || errno == EINTR ? std::error_code() : LastError()};
        return {std::make_unique<LinuxTcpStream>(socket), PeerText(peer), {}};
    }

private:
    const int socket_;
    const int port_;
};

// The port actually bound, which for port "0" is the one the kernel chose; 0 if getsockname fails.
int BoundPort(int socket) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return 0;
    return ntohs(bound.ss_family == AF_INET
                     ? reinterpret_cast<const sockaddr_in&>(bound).sin_port
                     : reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
}

OpenedTcpListener ListenAddress(const addrinfo& address) {
    const int socket =
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return {nullptr, LastError()};
    // A restarted server takes its port back at once, not minutes later.
    const int reuse = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // Backlog 16 bounds the connections queued before Accept; the error is captured before close
    // can change errno.
    if (bind(socket, address.ai_addr, address.ai_addrlen) != 0 || listen(socket, 16) != 0) {
        const std::error_code error = LastError();
        close(socket);
        return {nullptr, error};
    }
    return {std::make_unique<LinuxTcpListener>(socket, BoundPort(socket)), {}};
}

} // namespace

// Only the first resolved address is bound; AI_NUMERICSERV requires port to be digits, and any
// resolution failure becomes address_not_available.
OpenedTcpListener ListenTcp(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return {nullptr, std::make_error_code(std::errc::address_not_available)};
    OpenedTcpListener opened = ListenAddress(*found);
    freeaddrinfo(found);
    return opened;
}

// Tries the resolved addresses in order until one connects, each with the full timeoutMs; if all
// fail, the result holds the last attempt's error.
OpenedTcpStream ConnectTcp(const std::string& host, const std::string& port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return {nullptr, std::make_error_code(std::errc::host_unreachable)};
    OpenedTcpStream opened;
    for (const addrinfo* address = found; address && !opened.stream; address = address->ai_next)
        opened = ConnectAddress(*address, timeoutMs);
    freeaddrinfo(found);
    return opened;
}

} // namespace platform
