// Preloaded into sigrok-cli by the tests only: its serial library takes a port only when the port
// has a node under /sys/class/tty and modem lines that TIOCMGET reads, which a pseudo-terminal
// lacks. The shim gives it both and leaves every other call to the system.

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kTtyClass[] = "/sys/class/tty/";
// What the node of a port on the main board links to.
constexpr char kVirtualDevice[] = "../../devices/platform/serial8250/tty/ttyS0";

bool InTtyClass(const char* path) {
    return path && std::strncmp(path, kTtyClass, sizeof kTtyClass - 1) == 0;
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool ModemLines(unsigned long request) {
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

} // namespace

// The serial library asks glibc's older stat entry point.
extern "C" int __lxstat(int version, const char* path, struct stat* status) {
    static const auto next = Next<int (*)(int, const char*, struct stat*)>("__lxstat");
    if (!InTtyClass(path))
        return next(version, path, status);
    std::memset(status, 0, sizeof *status);
    status->st_mode = S_IFLNK | 0777;
    return 0;
}

extern "C" ssize_t readlink(const char* path, char* buffer, size_t size) __THROW {
    static const auto next = Next<ssize_t (*)(const char*, char*, size_t)>("readlink");
    if (!InTtyClass(path))
        return next(path, buffer, size);
    const size_t length = std::min(size, sizeof kVirtualDevice - 1);
    std::memcpy(buffer, kVirtualDevice, length);
    return static_cast<ssize_t>(length);
}

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW {
    static const auto next = Next<int (*)(int, unsigned long, void*)>("ioctl");
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const int result = next(fd, request, argument);
    if (result == 0 || !ModemLines(request) || (errno != ENOTTY && errno != EINVAL))
        return result;
    // A terminal without modem lines: the lines a connected adapter shows.
    if (request == TIOCMGET)
        *static_cast<int*>(argument) = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR;
    return 0;
}
