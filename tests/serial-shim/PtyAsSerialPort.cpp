// A test-only preload library: lets a serial-port library that wants a real UART take a
// pseudo-terminal (psu-sim's port), so that an independent client can drive the simulator.
// The library looks the device up under /sys/class/tty (a pseudo-terminal has no entry there)
// and reads and sets the modem lines (a pseudo-terminal has none). Only those calls, and only
// for pseudo-terminals, are answered here; everything else goes to the C library.

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kPtyEntry[] = "/sys/class/tty/pts/";
// Where a native UART's entry points; it names no USB or Bluetooth bus.
constexpr char kNativeTarget[] = "../../devices/virtual/tty/pts";

bool IsPtyEntry(const char* path) {
    return path && std::strncmp(path, kPtyEntry, sizeof kPtyEntry - 1) == 0;
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

// The entry of a pseudo-terminal reads as a symbolic link, as a UART's does.
int __lxstat(int version, const char* path, struct stat* buffer) {
    if (IsPtyEntry(path)) {
        std::memset(buffer, 0, sizeof *buffer);
        buffer->st_mode = S_IFLNK | 0777;
        return 0;
    }
    using Lxstat = int (*)(int, const char*, struct stat*);
    static const Lxstat next = Next<Lxstat>("__lxstat");
    return next(version, path, buffer);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
    if (IsPtyEntry(path)) {
        const size_t length = std::min(size, sizeof kNativeTarget - 1);
        std::memcpy(buffer, kNativeTarget, length);
        return static_cast<ssize_t>(length);
    }
    using Readlink = ssize_t (*)(const char*, char*, size_t);
    static const Readlink next = Next<Readlink>("readlink");
    return next(path, buffer, size);
}

// Modem lines that a pseudo-terminal refuses read as all clear, and setting them succeeds.
int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    using Ioctl = int (*)(int, unsigned long, void*);
    static const Ioctl next = Next<Ioctl>("ioctl");
    const int savedErrno = errno;
    const int result = next(fd, request, argument);
    if (result == 0 || !isatty(fd))
        return result;
    switch (request) {
    case TIOCMGET:
        *static_cast<int*>(argument) = 0;
        errno = savedErrno;
        return 0;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
        errno = savedErrno;
        return 0;
    default:
        return result;
    }
}

} // extern "C"
