// A TCP client connection on Windows: a non-blocking socket, every wait a WSAPoll with its limit.

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/Platform.h"

namespace platform {

namespace {

std::error_code LastSocketError() {
    return {WSAGetLastError(), std::system_category()};
}

// Waits for the socket to become ready for events; a timeout is std::errc::timed_out.
std::error_code WaitFor(SOCKET socket, short events, int timeoutMs) {
    WSAPOLLFD fd{socket, events, 0};
    const int ready = WSAPoll(&fd, 1, timeoutMs);
    if (ready == SOCKET_ERROR)
        return LastSocketError();
    return ready == 0 ? std::make_error_code(std::errc::timed_out) : std::error_code();
}

bool WouldBlock() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

class Win32TcpStream : public TcpStream {
public:
    explicit Win32TcpStream(SOCKET socket) : socket_(socket) {}
    ~Win32TcpStream() override {
        closesocket(socket_);
        WSACleanup();
    }
    Win32TcpStream(const Win32TcpStream&) = delete;
    Win32TcpStream& operator=(const Win32TcpStream&) = delete;

    std::error_code SendAll(const std::string& bytes, int timeoutMs) override {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const int count = send(socket_, bytes.data() + sent, int(bytes.size() - sent), 0);
            if (count > 0) {
                sent += std::size_t(count);
                continue;
            }
            if (!WouldBlock())
                return LastSocketError();
            if (const std::error_code error = WaitFor(socket_, POLLWRNORM, timeoutMs))
                return error;
        }
        return {};
    }

    std::error_code Receive(std::string& into, int timeoutMs) override {
        const std::error_code waited = WaitFor(socket_, POLLRDNORM, timeoutMs);
        if (waited == std::errc::timed_out)
            return {};
        if (waited)
            return waited;
        char buffer[1024];
        const int count = recv(socket_, buffer, sizeof buffer, 0);
        if (count == 0)
            return std::make_error_code(std::errc::connection_reset);
        if (count == SOCKET_ERROR)
            return WouldBlock() ? std::error_code() : LastSocketError();
        into.append(buffer, std::size_t(count));
        return {};
    }

private:
    SOCKET socket_;
};

// Connects one resolved address without blocking for longer than timeoutMs. The stream owns the
// socket and a WSAStartup of its own, which a failed attempt gives back.
OpenedTcpStream ConnectAddress(const addrinfo& address, int timeoutMs) {
    WSADATA data{};
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data))
        return {nullptr, {error, std::system_category()}};
    const SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (socket == INVALID_SOCKET) {
        const std::error_code error = LastSocketError();
        WSACleanup();
        return {nullptr, error};
    }
    auto stream = std::make_unique<Win32TcpStream>(socket);
    u_long nonBlocking = 1;
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0)
        return {nullptr, LastSocketError()};
    if (connect(socket, address.ai_addr, int(address.ai_addrlen)) != 0) {
        if (!WouldBlock())
            return {nullptr, LastSocketError()};
        if (const std::error_code error = WaitFor(socket, POLLWRNORM, timeoutMs))
            return {nullptr, error};
        int pending = 0;
        int length = sizeof pending;
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) !=
            0)
            return {nullptr, LastSocketError()};
        if (pending != 0)
            return {nullptr, {pending, std::system_category()}};
    }
    return {std::move(stream), {}};
}

} // namespace

OpenedTcpStream ConnectTcp(const std::string& host, const std::string& port, int timeoutMs) {
    WSADATA data{};
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data))
        return {nullptr, {error, std::system_category()}};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        WSACleanup();
        return {nullptr, std::make_error_code(std::errc::host_unreachable)};
    }
    OpenedTcpStream opened;
    for (const addrinfo* address = found; address && !opened.stream; address = address->ai_next)
        opened = ConnectAddress(*address, timeoutMs);
    freeaddrinfo(found);
    // The resolution's own start-up; a connected stream holds another.
    WSACleanup();
    return opened;
}

} // namespace platform
