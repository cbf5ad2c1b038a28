#pragma once
// The common module: settings file, daily log, serial transaction, port discovery.
// Everything here is free of Qt.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/Language.h"
#include "common/ReplyFrame.h"
#include "common/SettingsRefusal.h"

namespace platform {
class SerialDevice;
}

// ---- Application directory and port settings -------------------------------------------------

// Directory of the executable, ending in the path separator. Set once at start-up.
extern std::string AppDir;
// Port name as shown in the port drop-down ("COM3") and baud rate; defaults "com1" and 115200.
// Written on the window thread only before a worker starts; the worker reads them.
extern std::string ComPortName;
extern int32_t ComBaudRate;

// The directory part of an executable path, cut after its last separator (or ':'), separator kept.
std::string DirectoryOfExecutable(const std::string& exePath);

// Sets AppDir from the running executable's own path.
void InitAppDir();

// Reads "com Info"/"com" and "baut" from AppDir + "config.ini". Throws EConvertError when the
// baud rate does not convert. Returns true whenever it returns.
bool LoadComSettings();
// Writes ComPortName to "com", then ComBaudRate to "baut". Throws EWriteError. Returns true.
bool SaveComSettings();

// [record] of config.ini: whether each worker's readings are recorded, and under which
// directory (empty: AppDir + "Data/"; a relative one is taken from AppDir). Read at start-up,
// never written.
struct RecordSettings {
    bool enabled = true;
    std::string dir;
};
extern RecordSettings Recording;

// Reads "enabled" and "dir" of [record] into Recording. An "enabled" that is not a whole number
// keeps recording on and is refused (returned, and said on standard error); any other number
// than 0 means on.
std::vector<SettingsRefusal> LoadRecordSettings();
// The language of [ui] language= (zh, the default; en; or system: the system's UI language where
// it is one of ours, else zh). Anything else is refused and reads as zh. The shells pass it to
// SetLanguage before they say anything.
struct LanguageSetting {
    Language language = Language::Chinese;
    std::vector<SettingsRefusal> refusals;
};
LanguageSetting LoadLanguageSetting();

// The directory that Recording names, ending in the separator.
std::string RecordingBase();

// The whole content of a settings file, for a reader that takes more than one value from it.
enum class ReadResult { Read, Missing, Failed };
ReadResult ReadWholeFile(const std::string& fileName, std::string& content);

// One-shot profile-file access; nothing is cached between calls.
std::string IniReadString(const std::string& fileName, const std::string& section,
                          const std::string& key, const std::string& defaultValue);
// Throws EWriteError "Unable to write to <full path>" when the write is refused.
void IniWriteString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value);
void IniWriteInteger(const std::string& fileName, const std::string& section,
                     const std::string& key, int32_t value);

// ---- Daily log -------------------------------------------------------------------------------

// Appends "[yyyy-mm-dd hh:mm:ss:zzz] " + text + CR LF to
// AppDir/Log/<Y>/<M>/<yyyy-mm-dd>__<channel>.log and first deletes the tree of the year before
// last. Never throws; a line it cannot write is dropped and LogProblem says why.
void WriteLog(const std::string& text, const std::string& channel);
// Why the last log line could not be written (a sentence of common/Text.h), empty while lines are
// written; shown as a recording's problem is.
std::string LogProblem();

// Writes "[yyyy-mm-dd hh:mm:ss:zzz] " + text as one whole line to standard error, for what an
// operator at a terminal should see and the log does not hold.
void WriteConsoleLine(const std::string& text);
// The same to standard output, for a program without a window that says each change of its state.
void WriteStatusLine(const std::string& text);

// Trims characters of code 0 to 32 from both ends, then appends the separator unless the result
// is empty or already ends with it.
std::string AddTrailingSeparator(const std::string& path);

// Deletes the directory with everything in it. True when it is gone or never existed; false when
// an entry could not be deleted (the walk stops there).
bool DeleteTree(const std::string& directory);

// ---- Serial transaction ----------------------------------------------------------------------

using PortHandle = std::unique_ptr<platform::SerialDevice>; // empty = invalid handle

// The port number text of a port name: its characters from the fourth on, at most three.
std::string PortNumberText(const std::string& portName);

// Why a transaction gave an empty reply.
enum class TransactFailure {
    None,            // the last transaction succeeded
    NoPort,          // no port selected, or the name has no port number
    DeviceMissing,   // the port's device does not exist
    PortBusy,        // another program holds the port
    AccessDenied,    // the device may not be opened by this user
    SettingsRefused, // the baud rate was refused
    OpenFailed,      // the system refused the open for another reason
    SendFailed,      // the command did not go out whole
    NoReply,         // no complete reply line within the limit
    PortLost,        // the device failed while the reply was awaited
};

struct TransactCause {
    TransactFailure failure = TransactFailure::None;
    std::error_code systemError; // the system's own error, where there is one
    std::string devicePath;      // the device the port maps to, once known
    std::string baudRateText;    // the baud rate as asked for
};

// The cause of the last transaction on the calling thread: each thread (window, worker) asks
// about its own. Failure None after a transaction that succeeded.
TransactCause LastTransactCause();

// One line for the operator naming the cause, in the window's language.
std::string DescribeTransactCause(const TransactCause& cause);

// How long a reply that has begun is expected to be, and the line's speed, so that its rest is
// awaited in one wait instead of one for every byte. Nothing expected: byte by byte.
struct ReplyPace {
    std::size_t expectedBytes = 0;
    int32_t baudRate = 0;
    // How long after the request the port is first looked at (zero: at once). For a supply that
    // answered at once last time, the request's and the expected reply's own time on the line:
    // no reply of that length can be whole sooner, so the wait delays none.
    std::chrono::microseconds firstLook{0};
};

// How long the bytes take on the line at the baud rate (ten bits a byte), rounded up.
std::chrono::microseconds WireTime(std::size_t bytes, int32_t baudRate);

// The exchanges of one caller with one port (a link). The port is opened for each exchange and
// closed after it, or, once HoldOpen asks, kept open between them: purged of stale input before
// the next request, and closed after any exchange that failed, so that the next one opens it
// again. The length of each request's last reply is kept, and whether the supply gave it at
// once, so that the next reply is awaited as that long, in one wait where it can be. Destroying
// the channel closes a held port.
class ComChannel {
public:
    ComChannel(std::string portNumberText, std::string baudRateText);
    ~ComChannel();
    ComChannel(const ComChannel&) = delete;
    ComChannel& operator=(const ComChannel&) = delete;
    // hold: keep the port open after each exchange that succeeded; false closes a held port.
    void HoldOpen(bool hold);
    // As ComTransact and ComExchange below.
    void Transact(const std::string& command, bool awaitReply, std::string& reply);
    void Exchange(const std::string& request, const ReplyFrame& frame, std::string& reply);

private:
    // Collects the reply on the port; returns how many bytes it came as (0 when none).
    using ReplyReader = std::function<std::size_t(platform::SerialDevice&, const ReplyPace&)>;
    // One exchange that never raises: any failure is an empty reply with its cause.
    void Run(const std::string& bytes, const ReplyReader& read, std::string& reply);
    PortHandle OpenAndSend(const std::string& bytes, int32_t& baudRate);
    PortHandle HeldOrOpened(int32_t portNumber, int32_t baudRate);
    // What the last reply to a request was like.
    struct LastReply {
        std::size_t bytes = 0;
        bool answeredAtOnce = false;
    };
    ReplyPace PaceFor(const std::string& request, int32_t baudRate) const;
    void RememberReply(const std::string& request, std::size_t replyBytes, int32_t baudRate,
                       std::chrono::steady_clock::duration took);

    std::string portNumberText_, baudRateText_;
    bool holdOpen_ = false;
    PortHandle held_;
    const std::string* heldDevicePath_ = nullptr;  // the held port's, kept for the cause
    std::map<std::string, LastReply> lastReplies_; // by request
};

// Sends command + LF and, when awaitReply, reads one reply line (empty on any failure), over a
// port opened for it. Never throws; LastTransactCause tells why a reply is empty.
void ComTransact(const std::string& portNumberText, const std::string& baudRateText,
                 const std::string& command, bool awaitReply, std::string& reply);

// Sends the request's bytes as they are (no LF added) and collects a reply that ends as the frame
// says, within the transaction's 1000 ms (none for a frame that awaits no reply), over a port
// opened for it. Never throws; an empty reply has its cause in LastTransactCause.
void ComExchange(const std::string& portNumberText, const std::string& baudRateText,
                 const std::string& request, const ReplyFrame& frame, std::string& reply);

// Opens and sets up the port; an empty handle on any failure, its cause in LastTransactCause.
PortHandle OpenComPort(int32_t portNumber, int32_t baudRate);

// Bytes waiting, 0 to 1024; more than 1024 are purged and count as 0; a failed query counts as 0.
unsigned ComBytesWaiting(platform::SerialDevice& port);

// Collects one reply line within timeLimitSeconds, logs it, strips every CR and LF. An empty
// reply leaves its cause (no reply, port lost) in LastTransactCause. Returns how many bytes the
// line came as, 0 when none came. Once a reply has begun, its rest is awaited as the pace says.
std::size_t ReadComReply(platform::SerialDevice& port, unsigned timeLimitSeconds,
                         std::string& reply, const ReplyPace& pace = {});

// Collects a reply that ends as the frame says within 1000 ms, logs it, and leaves its bytes as
// they came (empty on failure, its cause in LastTransactCause). Returns the reply's size. A frame
// of known width is expected at that width, else at the pace's.
std::size_t ReadFramedReply(platform::SerialDevice& port, const ReplyFrame& frame,
                            std::string& reply, const ReplyPace& pace = {});

// Decodes pairs of hexadecimal digits into the characters with those codes. A final unpaired
// character is ignored; a pair that is not hexadecimal throws EConvertError.
std::string HexPairsToText(const std::string& hexPairs);

// ---- Port discovery --------------------------------------------------------------------------

struct SerialPortInfo {
    std::string name;       // "COM5", as the port drop-down shows it
    std::string devicePath; // the device it opens
};

// The serial ports of the machine, ascending by number.
std::vector<SerialPortInfo> ListSerialPorts();
