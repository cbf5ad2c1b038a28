/*
 * Scripts the master side of a pseudo-terminal whose slave the host under test opens. Every
 * descriptor is non-blocking, so reads return what is there and writes give up at a deadline
 * instead of stalling a test. The peer keeps a slave descriptor of its own, through which it sets
 * raw mode, inspects and flushes the host's queue.
 */
#include "support/posix/PtyPeer.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "support/TestSupport.h"
#include "support/posix/Process.h"

namespace serialtest {
namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

PtyPeer::PtyPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    // ptsname returns a static buffer, so its text is copied into devicePath_ at once.
    devicePath_ = ptsname(master_);
    slave_ = open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error("cannot open " + devicePath_);
}

PtyPeer::~PtyPeer() {
    CloseMaster();
    close(slave_);
}

void PtyPeer::LinkAs(const std::string& appDir, int number) const {
    // appDir is joined by plain concatenation, so it must end with a separator; create_symlink
    // throws when the link already exists.
    std::filesystem::create_directories(appDir + "ports");
    std::filesystem::create_symlink(devicePath_, appDir + "ports/com" + std::to_string(number));
}

void PtyPeer::MakeRaw() const {
    testsupport::MakeTerminalRaw(slave_);
}

std::string PtyPeer::ReadLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (!EndsWith(line, "\n")) {
        pollfd pfd{master_, POLLIN, 0};
        const int ready = poll(&pfd, 1, testsupport::RemainingMs(deadline));
        // A time-out returns the partial line without its line feed; PeerResponder keeps it and
        // completes it on its next call.
        if (ready == 0)
            break;
        if (ready < 0 && errno == EINTR)
            continue;
        char byte;
        if (ready < 0 || read(master_, &byte, 1) != 1)
            break;
        line += byte;
    }
    return line;
}

std::string PtyPeer::ReadAvailable() {
    std::string bytes;
    char buffer[256];
    ssize_t got;
    // Ends at the first read that gives nothing: on the non-blocking master that is an empty
    // queue.
    while ((got = read(master_, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

void PtyPeer::Send(const std::string& bytes, std::chrono::milliseconds limit) {
    testsupport::WriteAllWithin(master_, bytes, limit); // what does not fit is given up, as told
}

int PtyPeer::SlaveBytesWaiting() const {
    int count = 0;
    return ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
}

void PtyPeer::DiscardPending() {
    tcflush(slave_, TCIFLUSH);
    ReadAvailable();
}

void PtyPeer::StopReading() {
    // Raw, as the host sets the line: a cooked line would take more once the host made it raw.
    MakeRaw();
    const int fd = open(devicePath_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    // The kernel moves bytes on between its buffers for a while after the first refusal: fill
    // again until the port has stayed full for a while.
    const std::string bytes(4096, 'x');
    pollfd room{fd, POLLOUT, 0};
    do {
        // After a 4096-byte write is refused, ever smaller pieces take the room that is left, down
        // to single bytes.
        for (std::size_t piece = bytes.size(); piece > 0; piece /= 2)
            while (write(fd, bytes.data(), piece) > 0) {
            }
    } while (poll(&room, 1, 300) > 0);
    close(fd);
}

void PtyPeer::CloseMaster() {
    if (master_ >= 0)
        close(master_);
    master_ = -1;
}

int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace serialtest
