// TCP on Windows: a client connection and a listener, each a non-blocking socket, every wait a
// WSAPoll with its limit.

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/Platform.h"

namespace platform {

namespace {

// WSAGetLastError values are Windows system codes, hence system_category; the value must be read
// before another socket call replaces it.
std::error_code LastSocketError() {
    return {WSAGetLastError(), std::system_category()};
}

// Waits for the socket to become ready for events; a timeout is std::errc::timed_out.
std::error_code WaitFor(SOCKET socket, short events, int timeoutMs) {
    WSAPOLLFD fd{socket, events, 0};
    const int ready = WSAPoll(&fd, 1, timeoutMs);
    if (ready == SOCKET_ERROR)
        return LastSocketError();
    // timed_out is made in the generic category so comparisons with std::errc::timed_out hold,
    // though other errors here are system codes.
    return ready == 0 ? std::make_error_code(std::errc::timed_out) : std::error_code();
}

// Only meaningful right after a failed call, since it reads the thread's current socket error.
bool WouldBlock() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

// Owns one socket and one WSAStartup reference and gives both back on destruction, so Winsock
// stays started for as long as any stream lives.
class Win32TcpStream : public TcpStream {
public:
    explicit Win32TcpStream(SOCKET socket) : socket_(socket) {}
    ~Win32TcpStream() override {
        closesocket(socket_);
        WSACleanup();
    }
    Win32TcpStream(const Win32TcpStream&) = delete;
    Win32TcpStream& operator=(const Win32TcpStream&) = delete;

    // Each stall waits up to timeoutMs anew; a wait that runs out returns timed_out, and part of
    // the text may already have been sent.
    std::error_code SendAll(const std::string& bytes, int timeoutMs) override {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const int count = send(socket_, bytes.data() + sent, int(bytes.size() - sent), 0);
            if (count > 0) {
                sent += std::size_t(count);
                continue;
            }
            // Only WSAEWOULDBLOCK leads to the wait; any other error, an interrupted call
            // included, ends the send.
            if (!WouldBlock())
                return LastSocketError();
            if (const std::error_code error = WaitFor(socket_, POLLWRNORM, timeoutMs))
                return error;
        }
        return {};
    }

    // Appends at most one read of up to 1024 bytes; a timeout is no error and leaves into
    // unchanged.
    std::error_code Receive(std::string& into, int timeoutMs) override {
        const std::error_code waited = WaitFor(socket_, POLLRDNORM, timeoutMs);
        if (waited == std::errc::timed_out)
            return {};
        if (waited)
            return waited;
        char buffer[1024];
        const int count = recv(socket_, buffer, sizeof buffer, 0);
        // Zero bytes is the peer's orderly shutdown, reported as connection_reset.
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
    // Until the stream exists, the reference is released by hand; afterwards each early return
    // gives back both socket and reference through the destructor.
    if (socket == INVALID_SOCKET) {
        const std::error_code error = LastSocketError();
        WSACleanup();
        return {nullptr, error};
    }
    auto stream = std::make_unique<Win32TcpStream>(socket);
    u_long nonBlocking = 1;
    // FIONBIO set to 1 makes the socket non-blocking, so connect returns WSAEWOULDBLOCK instead of
    // waiting.
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0)
        return {nullptr, LastSocketError()};
    if (connect(socket, address.ai_addr, int(address.ai_addrlen)) != 0) {
        if (!WouldBlock())
            return {nullptr, LastSocketError()};
        // Writability marks the end of the attempt, failed or not; SO_ERROR, zero on success,
        // tells which.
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

// The peer's address as text; an IPv4 peer of an IPv6 socket as IPv4.
std::string PeerText(const sockaddr_storage& peer) {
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

// Owns the socket and a WSAStartup of its own, as each stream does.
class Win32TcpListener : public TcpListener {
public:
    Win32TcpListener(SOCKET socket, int port) : socket_(socket), port_(port) {}
    ~Win32TcpListener() override {
        closesocket(socket_);
        WSACleanup();
    }
    Win32TcpListener(const Win32TcpListener&) = delete;
    Win32TcpListener& operator=(const Win32TcpListener&) = delete;

    // SOCKET is widened to std::intptr_t, the type the shared interface uses for the handle.
    std::intptr_t Socket() const override { return static_cast<std::intptr_t>(socket_); }
    int Port() const override { return port_; }

    AcceptedTcpStream Accept() override {
        sockaddr_storage peer{};
        int length = sizeof peer;
        const SOCKET socket = accept(socket_, reinterpret_cast<sockaddr*>(&peer), &length);
        if (socket == INVALID_SOCKET)
            return {nullptr, "", WouldBlock() ? std::error_code() : LastSocketError()};
        WSADATA data{};
        // The stream's own reference is taken before the stream exists, so on failure the socket
        // is closed by hand.
        if (const int error = WSAStartup(MAKEWORD(2, 2), &data)) {
            closesocket(socket);
            return {nullptr, "", {error, std::system_category()}};
        }
        // From here the stream owns both socket and reference, so a failed ioctlsocket gives both
        // back through its destructor.
        auto stream = std::make_unique<Win32TcpStream>(socket);
        u_long nonBlocking = 1;
        if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0)
            return {nullptr, "", LastSocketError()};
        return {std::move(stream), PeerText(peer), {}};
    }

private:
    const SOCKET socket_;
    const int port_;
};

// The port actually bound, which for port "0" is the one the system chose; 0 if getsockname fails.
int BoundPort(SOCKET socket) {
    sockaddr_storage bound{};
    int length = sizeof bound;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return 0;
    return ntohs(bound.ss_family == AF_INET
                     ? reinterpret_cast<const sockaddr_in&>(bound).sin_port
                     : reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
}

// The listener holds the start-up taken here; a failure gives it back.
OpenedTcpListener ListenAddress(const addrinfo& address) {
    WSADATA data{};
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data))
        return {nullptr, {error, std::system_category()}};
    const SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    u_long nonBlocking = 1;
    // The || chain stops at the first failing call, so the error read next belongs to that call,
    // and an invalid socket skips the rest.
    if (socket == INVALID_SOCKET || ioctlsocket(socket, FIONBIO, &nonBlocking) != 0 ||
        bind(socket, address.ai_addr, int(address.ai_addrlen)) != 0 || listen(socket, 16) != 0) {
        // Read before closesocket and WSACleanup, which can replace the error code.
        const std::error_code error = LastSocketError();
        if (socket != INVALID_SOCKET)
            closesocket(socket);
        WSACleanup();
        return {nullptr, error};
    }
    // The listener takes over this function's reference along with the socket.
    return {std::make_unique<Win32TcpListener>(socket, BoundPort(socket)), {}};
}

} // namespace

// Holds a reference only while resolving, since getaddrinfo needs Winsock started; a listener that
// opens holds its own, so each path leaves the count balanced.
OpenedTcpListener ListenTcp(const std::string& host, const std::string& port) {
    WSADATA data{};
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data))
        return {nullptr, {error, std::system_category()}};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // Stays address_not_available unless resolution gives at least one address; only the first
    // address is bound.
    OpenedTcpListener opened{nullptr, std::make_error_code(std::errc::address_not_available)};
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0 && found) {
        opened = ListenAddress(*found);
        freeaddrinfo(found);
    }
    // The resolution's own start-up; a listener holds another.
    WSACleanup();
    return opened;
}

// Holds a reference while resolving and connecting and drops it before returning; a stream that
// connects keeps its own. Addresses are tried in order, each with the full timeoutMs, and if all
// fail, the last error is returned.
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
