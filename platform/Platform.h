#pragma once
// The operating-system layer. One implementation file per platform (*_linux.cpp, *_win32.cpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// A local date and time with milliseconds, and how far local time is ahead of UTC.
struct LocalDateTime {
    int year = 0;
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int utcOffsetMinutes = 0;
};

// The path separator of the platform ("/" or "\").
char PathSeparator();

// Every narrow path the program holds is UTF-8. These two are its only ways to and from the
// standard library's file system and file streams, so that on Windows a folder named in any script
// means the same file whatever the system's ANSI code page.
std::filesystem::path FilePath(const std::string& utf8);
std::string Utf8Path(const std::filesystem::path& path);

// The full path of the running executable, as the system reports it; empty when unknown.
std::string ExecutablePath();

// The user's UI languages, most preferred first, as the system names them ("en_GB.UTF-8",
// "zh-CN"); empty when the system names none.
std::vector<std::string> SystemUiLanguages();

// The system's local date and time with milliseconds.
LocalDateTime SystemLocalNow();

// Replaces the file's whole content so that a crash, a kill or a full disk leaves the old content
// or the new, never a mix (a temporary file beside it, flushed, then renamed over it). Returns
// false when the write was refused, with the system's cause in why when given; the old file then
// stays as it was.
bool ReplaceFileAtomically(const std::string& path, const std::string& content,
                           std::error_code* why = nullptr);

// Writes one piece of the new content; false when the system refused it.
using ContentWrite = std::function<bool(std::string_view piece)>;
// The same for content too large to hold: produce writes it piece by piece and returns true once
// all is written. When produce returns false (a refused write, or a failure of its own) the old
// file stays as it was; why then holds the system's cause of the last refused write, if any.
bool ReplaceFileAtomically(const std::string& path,
                           const std::function<bool(const ContentWrite& write)>& produce,
                           std::error_code* why = nullptr);

// A file that rows are appended to, each row with one write so that a killed process leaves
// every row it wrote whole. Closed when destroyed.
class RecordFile {
public:
    virtual ~RecordFile() = default;
    // Appends the text with one write. A write that the system cuts short (a full disk) is taken
    // back, so that the file never ends in part of a row; the error says why.
    virtual std::error_code Append(const std::string& text) = 0;
    // Puts what was appended on the disk itself (fdatasync, FlushFileBuffers).
    virtual std::error_code Sync() = 0;
};

struct CreatedRecordFile {
    std::unique_ptr<RecordFile> file; // empty on failure
    std::error_code error;            // why; std::errc::file_exists when the name is taken
};

// Creates a new file for appending rows; never opens one that exists already.
CreatedRecordFile CreateRecordFile(const std::string& path);

// Why a serial call failed; systemError keeps the system's own error where there is one.
enum class SerialErrorKind {
    None,
    DeviceMissing,   // no device at the path (or it went away)
    PortBusy,        // another program holds the port
    AccessDenied,    // the device exists but may not be opened by this user
    SettingsRefused, // the line settings (the baud rate) were refused
    Failed,          // any other failure of the system call
};

struct SerialError {
    SerialErrorKind kind = SerialErrorKind::None;
    std::error_code systemError;
};

// An open serial port, exclusively held until the object is destroyed (which closes it).
class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    // Writes up to size bytes, waiting at most timeoutMs for the port to take any; returns the
    // count written (0 when it took none within the limit), or -1 on failure.
    virtual long Write(const char* data, std::size_t size, int timeoutMs) = 0;
    // Bytes in the receive queue, or -1 when the port failed (hang-up, device gone).
    virtual long BytesWaiting() = 0;
    // Reads up to size bytes that are already there, without waiting; -1 on failure.
    virtual long Read(char* buffer, std::size_t size) = 0;
    // Blocks until input arrives, the port fails, or timeoutMs passes. Returns false on failure.
    virtual bool WaitReadable(int timeoutMs) = 0;
    // Throws away everything in the receive queue.
    virtual void PurgeInput() = 0;
};

struct OpenedSerialDevice {
    std::unique_ptr<SerialDevice> device; // empty on failure, and then nothing stays open
    SerialError error;                    // why it is empty
};

// Opens the device exclusively and sets it up raw at the given baud rate, 8N1.
OpenedSerialDevice OpenSerialDevice(const std::string& devicePath, int32_t baudRate);

// The device that serves port number n. On Linux appDir + "ports/comN" when it exists, else the
// fixed map; on Windows "\\.\COMn". Empty when n has no device.
std::string PortDevicePath(const std::string& appDir, int portNumber);

struct SerialPortEntry {
    std::string name;       // "COM3"
    std::string devicePath; // what it opens
};

// Every port the system knows, once each, ascending by number: on Linux the ports whose device
// exists, leaving out serial devices without a UART; on Windows the registry's serial device map.
std::vector<SerialPortEntry> EnumerateSerialPorts(const std::string& appDir);

// This machine's network name; "localhost" when the system gives none.
std::string HostName();

// A PEM file of the certificate authorities that the system trusts, for a TLS library that reads
// its CAs from a file; empty when that library's own default already is the system's store (on
// Linux, OpenSSL's). On Windows the ROOT store, written to the temporary folder.
struct TrustedCaFile {
    std::string path;
    std::error_code error; // the store could not be read or written out
};
TrustedCaFile SystemTrustedCaFile();

// Where a network thread sleeps: until its socket can be read (or written, when it has something
// to write), another thread wakes it, or the timeout passes. One waiter serves one thread.
struct SocketWait {
    bool readable = false; // includes a hang-up or an error of the socket: a read then says which
    bool writable = false;
    bool woken = false;    // Wake was called since the last wait
    std::error_code error; // the wait itself failed
};

class SocketWaiter {
public:
    virtual ~SocketWaiter() = default;
    // socket: the system's socket, or kNoSocket to wait for a wake-up or the timeout only.
    virtual SocketWait Wait(std::intptr_t socket, bool wantWrite, int timeoutMs) = 0;
    // From any thread: the current wait, or else the next one, returns at once.
    virtual void Wake() = 0;

    static constexpr std::intptr_t kNoSocket = -1;
};

struct CreatedSocketWaiter {
    std::unique_ptr<SocketWaiter> waiter; // empty on failure
    std::error_code error;
};

CreatedSocketWaiter CreateSocketWaiter();

// A client connection to a TCP port: a LAN instrument's raw socket.
class TcpStream {
public:
    virtual ~TcpStream() = default;
    // Sends every byte, or fails once no progress is made within timeoutMs.
    virtual std::error_code SendAll(const std::string& bytes, int timeoutMs) = 0;
    // Appends what arrives within timeoutMs; nothing appended and no error when the time passed.
    // The peer's close is std::errc::connection_reset.
    virtual std::error_code Receive(std::string& into, int timeoutMs) = 0;
};

struct OpenedTcpStream {
    std::unique_ptr<TcpStream> stream; // empty on failure
    std::error_code error;
};

// Connects to host:port: every address the name resolves to in turn, in the resolver's order,
// each within timeoutMs, until one takes the connection; the error is the last attempt's.
OpenedTcpStream ConnectTcp(const std::string& host, const std::string& port, int timeoutMs);

// A connection that a listener took, and who is at its other end.
struct AcceptedTcpStream {
    std::unique_ptr<TcpStream> stream; // empty when none waited, or on failure
    std::string peer;                  // "127.0.0.1", "::1" (an IPv4 peer as IPv4)
    std::error_code error;
};

// A TCP port that takes connections: an instrument's server side.
class TcpListener {
public:
    virtual ~TcpListener() = default;
    // The system's socket, for a SocketWaiter: readable when a connection waits.
    virtual std::intptr_t Socket() const = 0;
    // The port listened on: the one the system chose when asked for port 0.
    virtual int Port() const = 0;
    // Takes one waiting connection without blocking.
    virtual AcceptedTcpStream Accept() = 0;
};

struct OpenedTcpListener {
    std::unique_ptr<TcpListener> listener; // empty on failure
    std::error_code error;
};

// Listens on host:port, the first address the name resolves to ("0.0.0.0" or "::" for every
// interface).
OpenedTcpListener ListenTcp(const std::string& host, const std::string& port);

} // namespace platform
