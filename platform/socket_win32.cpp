// The Windows network side: the host name, the trusted CAs, and the socket wait. WSAPoll waits on
// sockets only, so the wake-up is a loopback UDP socket connected to itself: Wake sends it a byte,
// which makes it readable.

#include <string>
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <wincrypt.h>
#include <windows.h>

#include "platform/Platform.h"

namespace platform {

namespace {

std::error_code LastSocketError() {
    return {WSAGetLastError(), std::system_category()};
}

// WSAStartup for as long as the object lives; the library counts the calls.
class WinsockUse {
public:
    WinsockUse() {
        WSADATA data{};
        error_ = WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUse() {
        if (error_ == 0)
            WSACleanup();
    }
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;
    std::error_code Error() const { return {error_, std::system_category()}; }

private:
    int error_;
};

// A UDP socket on 127.0.0.1 that sends to itself, non-blocking.
SOCKET SelfConnectedSocket(std::error_code& error) {
    const SOCKET wake = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (wake == INVALID_SOCKET) {
        error = LastSocketError();
        return wake;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    u_long nonBlocking = 1;
    sockaddr* const named = reinterpret_cast<sockaddr*>(&address);
    if (bind(wake, named, sizeof address) != 0 || getsockname(wake, named, &length) != 0 ||
        connect(wake, named, length) != 0 || ioctlsocket(wake, FIONBIO, &nonBlocking) != 0) {
        error = LastSocketError();
        closesocket(wake);
        return INVALID_SOCKET;
    }
    return wake;
}

class LoopbackWaiter : public SocketWaiter {
public:
    LoopbackWaiter(std::unique_ptr<WinsockUse> winsock, SOCKET wake)
        : winsock_(std::move(winsock)), wake_(wake) {}
    ~LoopbackWaiter() override { closesocket(wake_); }
    LoopbackWaiter(const LoopbackWaiter&) = delete;
    LoopbackWaiter& operator=(const LoopbackWaiter&) = delete;

    SocketWait Wait(std::intptr_t socket, bool wantWrite, int timeoutMs) override {
        WSAPOLLFD fds[2] = {
            {wake_, POLLRDNORM, 0},
            {static_cast<SOCKET>(socket), short(POLLRDNORM | (wantWrite ? POLLWRNORM : 0)), 0}};
        const ULONG count = socket == kNoSocket ? 1 : 2;
        SocketWait result;
        if (WSAPoll(fds, count, timeoutMs) == SOCKET_ERROR) {
            result.error = LastSocketError();
            return result;
        }
        if (fds[0].revents & POLLRDNORM)
            result.woken = Drain();
        if (count == 2) {
            result.readable = fds[1].revents & (POLLRDNORM | POLLERR | POLLHUP | POLLNVAL);
            result.writable = fds[1].revents & POLLWRNORM;
        }
        return result;
    }

    void Wake() override {
        const char byte = 1;
        send(wake_, &byte, 1, 0);
    }

private:
    // Reads every wake-up byte that has arrived.
    bool Drain() {
        char bytes[64];
        bool any = false;
        while (recv(wake_, bytes, sizeof bytes, 0) > 0)
            any = true;
        return any;
    }

    std::unique_ptr<WinsockUse> winsock_;
    const SOCKET wake_;
};

} // namespace

std::string HostName() {
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size) || size == 0)
        return "localhost";
    return std::string(name, size);
}

namespace {

std::error_code LastError() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

// "-----BEGIN CERTIFICATE-----" ... for one certificate in DER; empty when it cannot be encoded,
// and then it is left out while the others still serve.
std::string Pem(const CERT_CONTEXT& certificate) {
    DWORD size = 0;
    const DWORD flags = CRYPT_STRING_BASE64HEADER;
    if (!CryptBinaryToStringA(certificate.pbCertEncoded, certificate.cbCertEncoded, flags, nullptr,
                              &size))
        return "";
    std::string text(size, '\0');
    if (!CryptBinaryToStringA(certificate.pbCertEncoded, certificate.cbCertEncoded, flags,
                              text.data(), &size))
        return "";
    text.resize(size);
    return text;
}

} // namespace

TrustedCaFile SystemTrustedCaFile() {
    // OpenSSL does not read the Windows store, so its certificates go to a file it can read.
    const HCERTSTORE store = CertOpenSystemStoreA(0, "ROOT");
    if (!store)
        return {"", LastError()};
    std::string pem;
    for (const CERT_CONTEXT* certificate = CertEnumCertificatesInStore(store, nullptr); certificate;
         certificate = CertEnumCertificatesInStore(store, certificate))
        pem += Pem(*certificate);
    CertCloseStore(store, 0);
    if (pem.empty())
        return {"", std::make_error_code(std::errc::no_such_file_or_directory)};
    char folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH)
        return {"", LastError()};
    const std::string path = std::string(folder) + "psu-host-trusted-cas.pem";
    if (!ReplaceFileAtomically(path, pem))
        return {"", LastError()};
    return {path, {}};
}

CreatedSocketWaiter CreateSocketWaiter() {
    auto winsock = std::make_unique<WinsockUse>();
    if (winsock->Error())
        return {nullptr, winsock->Error()};
    std::error_code error;
    const SOCKET wake = SelfConnectedSocket(error);
    if (wake == INVALID_SOCKET)
        return {nullptr, error};
    return {std::make_unique<LoopbackWaiter>(std::move(winsock), wake), {}};
}

} // namespace platform
