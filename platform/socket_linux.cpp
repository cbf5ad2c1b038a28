// The Linux network side: the host name, the trusted CAs, and the socket wait (poll on the socket
// and an eventfd that Wake writes to).

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/Platform.h"

namespace platform {

namespace {

// Call this straight after the failing call, before anything else can overwrite errno.
std::error_code LastError() {
    return {errno, std::generic_category()};
}

class EventFdWaiter : public SocketWaiter {
public:
    explicit EventFdWaiter(int wakeFd) : wakeFd_(wakeFd) {}
    // Owns the eventfd it was given and closes it here, so copying is deleted to prevent a second
    // close of the same descriptor.
    ~EventFdWaiter() override { close(wakeFd_); }
    EventFdWaiter(const EventFdWaiter&) = delete;
    EventFdWaiter& operator=(const EventFdWaiter&) = delete;

    SocketWait Wait(std::intptr_t socket, bool wantWrite, int timeoutMs) override {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0},
                         {static_cast<int>(socket), short(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
        // With kNoSocket only the wake descriptor is polled, so the caller waits just for Wake or
        // the timeout.
        const nfds_t count = socket == kNoSocket ? 1 : 2;
        SocketWait result;
        if (poll(fds, count, timeoutMs) < 0) {
            // An interrupted poll returns an empty result with no error set.
            if (errno != EINTR)
                result.error = LastError();
            return result;
        }
        if (fds[0].revents & POLLIN) {
            eventfd_t ignored;
            // The read resets the eventfd counter to zero, so several Wake calls made before this
            // collapse into one wake-up.
            eventfd_read(wakeFd_, &ignored);
            result.woken = true;
        }
        if (count == 2) {
            // Errors and hang-ups count as readable, so the caller's next read reports them.
            result.readable = fds[1].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL);
            result.writable = fds[1].revents & POLLOUT;
        }
        return result;
    }

    void Wake() override { eventfd_write(wakeFd_, 1); }

private:
    const int wakeFd_;
};

} // namespace

std::string HostName() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps the zeroed last byte as the terminator.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

TrustedCaFile SystemTrustedCaFile() {
    return {}; // OpenSSL's default paths are the distribution's store
}

CreatedSocketWaiter CreateSocketWaiter() {
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0)
        return {nullptr, LastError()};
    return {std::make_unique<EventFdWaiter>(wakeFd), {}};
}

} // namespace platform
