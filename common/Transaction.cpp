// One command/reply exchange over a port that is opened for it and closed afterwards, or that its
// caller holds open between exchanges.

#include "common/uCheckAll.h"

#include "common/Text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>

#include "common/Clock.h"
#include "common/Errors.h"
#include "common/TextUtil.h"
#include "platform/Platform.h"

namespace {

constexpr std::size_t kMaxChunk = 1024;
// The reply's limit; a write that makes no progress for as long fails the same way.
constexpr int kTransactionLimitMs = 1000;
const std::string kLineFeedHex = "0A";

// The texts a cause names: a few device paths and baud rates, each kept once for the program's
// life, past the end of main too, for a thread that still transacts then.
const std::string* Interned(const std::string& text) {
    static auto* const lock = new std::mutex;
    static auto* const texts = new std::set<std::string>; // a set's elements stay where they are
    std::lock_guard guard(*lock);
    return &*texts->insert(text).first;
}

// Each thread transacts on its own, so each keeps the cause of its own last failure. The record
// has no destructor: MinGW-w64's runtime frees a thread's thread_local storage before it destroys
// what is in it, so the strings of a TransactCause would be freed from freed memory as each
// transacting thread ends, corrupting the heap.
struct ThreadCause {
    TransactFailure failure = TransactFailure::None;
    std::error_code systemError;
    const std::string* devicePath = nullptr; // interned; none: empty
    const std::string* baudRateText = nullptr;
};
static_assert(std::is_trivially_destructible_v<ThreadCause>);
thread_local ThreadCause lastCause;

// The device each port last opened, for every thread: when a ports/comN link vanishes, the port
// falls back to the fixed map, but the device that is missing is the link's.
std::mutex openedLock;
std::map<int32_t, std::string> lastOpened;

// The device a missing port means: the one it last opened, if that was another path.
std::string MissingDevice(int32_t portNumber, const std::string& devicePath) {
    std::lock_guard lock(openedLock);
    const auto opened = lastOpened.find(portNumber);
    return opened == lastOpened.end() ? devicePath : opened->second;
}

void RememberOpened(int32_t portNumber, const std::string& devicePath) {
    std::lock_guard lock(openedLock);
    lastOpened[portNumber] = devicePath;
}

void Fail(TransactFailure failure, std::error_code systemError = {}) {
    lastCause.failure = failure;
    lastCause.systemError = systemError;
}

TransactFailure FailureOfOpen(platform::SerialErrorKind kind) {
    using platform::SerialErrorKind;
    switch (kind) {
    case SerialErrorKind::DeviceMissing:
        return TransactFailure::DeviceMissing;
    case SerialErrorKind::PortBusy:
        return TransactFailure::PortBusy;
    case SerialErrorKind::AccessDenied:
        return TransactFailure::AccessDenied;
    case SerialErrorKind::SettingsRefused:
        return TransactFailure::SettingsRefused;
    case SerialErrorKind::None:
    case SerialErrorKind::Failed:
        break;
    }
    return TransactFailure::OpenFailed;
}

// A value converted for the transaction; a text that does not convert is that failure.
bool ConvertOrFail(const std::string& text, TransactFailure failure, int32_t& value) {
    try {
        value = TextToInt(text);
        return true;
    } catch (const EConvertError&) {
        Fail(failure);
        return false;
    }
}

void AppendHexPairs(std::string& work, const char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        const auto code = static_cast<unsigned char>(bytes[i]);
        work += kDigits[code >> 4];
        work += kDigits[code & 0x0F];
    }
}

void RemoveAll(std::string& text, char unwanted) {
    text.erase(std::remove(text.begin(), text.end(), unwanted), text.end());
}

// A write that makes no progress within the transaction's limit counts as failed, so the loop
// can neither spin nor wait for ever on a wedged port.
bool WriteWhole(platform::SerialDevice& port, const std::string& line) {
    std::size_t written = 0;
    while (written < line.size()) {
        const long count =
            port.Write(line.data() + written, line.size() - written, kTransactionLimitMs);
        if (count <= 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

void FinishReply(std::string work, std::string& reply) {
    work.resize(work.size() - kLineFeedHex.size());
    reply = HexPairsToText(work);
    // Logged as received, before the line ends are taken out.
    WriteLog("rece:" + reply, "comm");
    RemoveAll(reply, '\n');
    RemoveAll(reply, '\r');
}

// Once a reply has begun, sleeps until the rest of it is due instead of waking for every byte
// (never past the limit). A reply that ends sooner is late by no more than what it lacks.
void AwaitRest(const ReplyPace& pace, std::size_t received,
               std::chrono::steady_clock::duration left) {
    if (left <= std::chrono::steady_clock::duration::zero())
        return;
    const auto rest = WireTime(pace.expectedBytes - received, pace.baudRate);
    SleepTicks(std::min<std::chrono::steady_clock::duration>(rest, left));
}

// Reads what arrives until `whole` holds after a chunk, until the line has been quiet for `quiet`
// after a byte came (never when zero), or until the limit. The port is first looked at as the pace
// says, and a reply that has begun short of its expected length gets one sleep for the rest.
// False (the cause kept) when no whole reply came.
bool CollectReply(platform::SerialDevice& port, std::chrono::milliseconds limit,
                  std::chrono::milliseconds quiet,
                  const std::function<bool(const std::string&)>& whole, const ReplyPace& pace,
                  std::string& received) {
    using std::chrono::milliseconds;
    std::array<char, kMaxChunk + 1> buffer{};
    Fail(TransactFailure::None); // the cause is this reply's
    const auto start = TickNow();
    if (pace.firstLook.count() > 0)
        SleepTicks(std::min<std::chrono::steady_clock::duration>(pace.firstLook, limit));
    auto lastArrival = start;
    bool restAwaited = pace.baudRate <= 0;
    for (;;) {
        const auto now = TickNow();
        const auto elapsed = std::chrono::duration_cast<milliseconds>(now - start);
        if (elapsed > limit) {
            Fail(TransactFailure::NoReply);
            return false;
        }
        const bool pauseEnds = quiet.count() > 0 && !received.empty();
        const auto silent = std::chrono::duration_cast<milliseconds>(now - lastArrival);
        if (pauseEnds && silent >= quiet)
            return true;
        const unsigned waiting = ComBytesWaiting(port);
        if (waiting == 0) {
            // Sleep on the port instead of asking again at once; wake just past the limit, or
            // when the pause that ends the reply is over.
            long long left = (limit - elapsed).count() + 1;
            if (pauseEnds)
                left = std::min<long long>(left, (quiet - silent).count());
            if (!port.WaitReadable(static_cast<int>(std::min<long long>(left, INT_MAX)))) {
                Fail(TransactFailure::PortLost); // no reply can come
                return false;
            }
            continue;
        }
        const long got = port.Read(buffer.data(), waiting);
        if (got < 0) {
            Fail(TransactFailure::PortLost);
            return false;
        }
        received.append(buffer.data(), static_cast<std::size_t>(got));
        lastArrival = TickNow();
        if (whole(received))
            return true;
        if (!restAwaited && received.size() < pace.expectedBytes) {
            restAwaited = true;
            AwaitRest(pace, received.size(), start + limit - lastArrival);
            // The line was busy with the reply until now: a pause that ends it counts from here.
            lastArrival = TickNow();
        }
    }
}

// A reply as the log shows it: text as it is, anything else (a binary frame) as hex pairs.
std::string LoggedBytes(const std::string& bytes) {
    const bool printable = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n';
    });
    if (printable)
        return bytes;
    std::string hex;
    AppendHexPairs(hex, bytes.data(), bytes.size());
    return hex;
}

} // namespace

std::string PortNumberText(const std::string& portName) {
    constexpr std::size_t kSkipped = 3;
    constexpr std::size_t kMaxDigits = 3;
    if (portName.size() <= kSkipped)
        return {};
    return portName.substr(kSkipped, kMaxDigits);
}

TransactCause LastTransactCause() {
    const auto text = [](const std::string* interned) {
        return interned ? *interned : std::string();
    };
    return {lastCause.failure, lastCause.systemError, text(lastCause.devicePath),
            text(lastCause.baudRateText)};
}

namespace {

// A LAN supply's link names itself "tcp:HOST:PORT" where a serial port names its device.
bool OverNetwork(const TransactCause& cause) {
    return cause.devicePath.rfind("tcp:", 0) == 0;
}

// Why a connection was not made, in our words; a cause we do not name keeps its number.
std::string ConnectionErrorText(const std::error_code& error) {
    if (error == std::errc::connection_refused)
        return Text(TextId::ConnectRefused);
    if (error == std::errc::timed_out)
        return Text(TextId::ConnectTimedOut);
    if (error == std::errc::host_unreachable)
        return Text(TextId::ConnectHostUnreachable);
    if (error == std::errc::network_unreachable)
        return Text(TextId::ConnectNetworkUnreachable);
    return Text(TextId::SystemError, {std::to_string(error.value())});
}

} // namespace

std::string DescribeTransactCause(const TransactCause& cause) {
    if (OverNetwork(cause) && cause.failure == TransactFailure::OpenFailed)
        return Text(TextId::LinkNetworkOpenFailed,
                    {cause.devicePath, ConnectionErrorText(cause.systemError)});
    if (OverNetwork(cause) && cause.failure == TransactFailure::PortLost)
        return Text(TextId::LinkNetworkLost);
    switch (cause.failure) {
    case TransactFailure::None:
        return Text(TextId::LinkFine);
    case TransactFailure::NoPort:
        return Text(TextId::LinkNoPort);
    case TransactFailure::DeviceMissing:
        if (cause.devicePath.empty())
            return Text(TextId::LinkNoDeviceForPort);
        return Text(TextId::LinkDeviceMissing, {cause.devicePath});
    case TransactFailure::PortBusy:
        return Text(TextId::LinkPortBusy);
    case TransactFailure::AccessDenied:
        return Text(TextId::LinkAccessDenied, {cause.devicePath});
    case TransactFailure::SettingsRefused:
        return Text(TextId::LinkSettingsRefused, {cause.baudRateText});
    case TransactFailure::OpenFailed:
        return Text(TextId::LinkOpenFailed, {cause.systemError.message()});
    case TransactFailure::SendFailed:
        return Text(TextId::LinkSendFailed);
    case TransactFailure::NoReply:
        return Text(TextId::LinkNoReply);
    case TransactFailure::PortLost:
        return Text(TextId::LinkPortLost);
    }
    return {};
}

std::chrono::microseconds WireTime(std::size_t bytes, int32_t baudRate) {
    constexpr long long kBitsPerByte = 10;
    constexpr long long kMicrosecondsPerSecond = 1000000;
    if (baudRate <= 0)
        return {};
    const long long bits = static_cast<long long>(bytes) * kBitsPerByte * kMicrosecondsPerSecond;
    return std::chrono::microseconds((bits + baudRate - 1) / baudRate);
}

ComChannel::ComChannel(std::string portNumberText, std::string baudRateText)
    : portNumberText_(std::move(portNumberText)), baudRateText_(std::move(baudRateText)) {}

ComChannel::~ComChannel() = default;

void ComChannel::HoldOpen(bool hold) {
    holdOpen_ = hold;
    if (!hold)
        held_.reset();
}

void ComChannel::Transact(const std::string& command, bool awaitReply, std::string& reply) {
    const auto readLine = [&reply](platform::SerialDevice& port, const ReplyPace& pace) {
        return ReadComReply(port, 1, reply, pace);
    };
    Run(command + HexPairsToText(kLineFeedHex), awaitReply ? readLine : ReplyReader(), reply);
}

void ComChannel::Exchange(const std::string& request, const ReplyFrame& frame, std::string& reply) {
    const auto readFrame = [&](platform::SerialDevice& port, const ReplyPace& pace) {
        return ReadFramedReply(port, frame, reply, pace);
    };
    Run(request, frame.AwaitsReply() ? readFrame : ReplyReader(), reply);
}

void ComChannel::Run(const std::string& bytes, const ReplyReader& read, std::string& reply) {
    reply.clear();
    lastCause = {};
    lastCause.baudRateText = Interned(baudRateText_);
    try {
        int32_t baudRate = 0;
        PortHandle port = OpenAndSend(bytes, baudRate);
        if (!port)
            return;
        if (read) {
            const auto sent = TickNow();
            const std::size_t replyBytes = read(*port, PaceFor(bytes, baudRate));
            RememberReply(bytes, replyBytes, baudRate, TickNow() - sent);
        } else if (holdOpen_) {
            // The close made sure that a request without reply was on the wire when the exchange
            // ended; a family that frames its commands by a pause counts the pause from there.
            SleepTicks(WireTime(bytes.size(), baudRate));
        }
        if (holdOpen_ && lastCause.failure == TransactFailure::None) {
            heldDevicePath_ = lastCause.devicePath;
            held_ = std::move(port);
        }
    } catch (...) {
        reply.clear();
        if (lastCause.failure == TransactFailure::None)
            Fail(TransactFailure::SendFailed);
    }
}

// The port, sent the bytes; empty (the cause kept, the failure logged) when either fails.
PortHandle ComChannel::OpenAndSend(const std::string& bytes, int32_t& baudRate) {
    int32_t portNumber = 0;
    if (!ConvertOrFail(baudRateText_, TransactFailure::SettingsRefused, baudRate) ||
        !ConvertOrFail(portNumberText_, TransactFailure::NoPort, portNumber))
        return nullptr;
    PortHandle port = HeldOrOpened(portNumber, baudRate);
    if (port && !WriteWhole(*port, bytes))
        Fail(TransactFailure::SendFailed);
    if (lastCause.failure != TransactFailure::None) {
        WriteLog("send bad.", "COMM");
        return nullptr;
    }
    return port;
}

PortHandle ComChannel::HeldOrOpened(int32_t portNumber, int32_t baudRate) {
    if (!held_)
        return OpenComPort(portNumber, baudRate);
    // What came after the last reply answers no request of ours, as on a fresh open.
    held_->PurgeInput();
    lastCause.devicePath = heldDevicePath_;
    return std::move(held_);
}

ReplyPace ComChannel::PaceFor(const std::string& request, int32_t baudRate) const {
    ReplyPace pace{0, baudRate, {}};
    const auto last = lastReplies_.find(request);
    if (last == lastReplies_.end())
        return pace;
    pace.expectedBytes = last->second.bytes;
    if (last->second.answeredAtOnce)
        pace.firstLook = WireTime(request.size() + pace.expectedBytes, baudRate);
    return pace;
}

void ComChannel::RememberReply(const std::string& request, std::size_t replyBytes, int32_t baudRate,
                               std::chrono::steady_clock::duration took) {
    // A supply answers at once when its reply was through within this of the earliest moment it
    // could be; one that takes longer to answer is looked for at once, as it may begin any time.
    constexpr std::chrono::milliseconds kAtOnce{2};
    // A poll asks the same few requests over and over; setpoints each bring a new one, so the
    // memory is bounded.
    constexpr std::size_t kRememberedRequests = 16;
    if (replyBytes == 0)
        return;
    if (lastReplies_.size() >= kRememberedRequests && !lastReplies_.contains(request))
        lastReplies_.clear();
    const bool atOnce = took <= WireTime(request.size() + replyBytes, baudRate) + kAtOnce;
    lastReplies_[request] = LastReply{replyBytes, atOnce};
}

void ComTransact(const std::string& portNumberText, const std::string& baudRateText,
                 const std::string& command, bool awaitReply, std::string& reply) {
    ComChannel(portNumberText, baudRateText).Transact(command, awaitReply, reply);
}

void ComExchange(const std::string& portNumberText, const std::string& baudRateText,
                 const std::string& request, const ReplyFrame& frame, std::string& reply) {
    ComChannel(portNumberText, baudRateText).Exchange(request, frame, reply);
}

PortHandle OpenComPort(int32_t portNumber, int32_t baudRate) {
    const std::string devicePath = platform::PortDevicePath(AppDir, portNumber);
    lastCause.devicePath = Interned(devicePath);
    if (devicePath.empty()) {
        Fail(TransactFailure::DeviceMissing);
        return nullptr;
    }
    platform::OpenedSerialDevice opened = platform::OpenSerialDevice(devicePath, baudRate);
    if (!opened.device) {
        Fail(FailureOfOpen(opened.error.kind), opened.error.systemError);
        if (lastCause.failure == TransactFailure::DeviceMissing)
            lastCause.devicePath = Interned(MissingDevice(portNumber, devicePath));
        return nullptr;
    }
    RememberOpened(portNumber, devicePath);
    // A late reply to an earlier transaction may still wait in the queue (a device kept open by
    // its other end keeps it): it belongs to no transaction, so it must not start this reply.
    opened.device->PurgeInput();
    return std::move(opened.device);
}

unsigned ComBytesWaiting(platform::SerialDevice& port) {
    const long waiting = port.BytesWaiting();
    if (waiting < 0)
        return 0;
    if (static_cast<unsigned long>(waiting) > kMaxChunk) {
        port.PurgeInput();
        return 0;
    }
    return static_cast<unsigned>(waiting);
}

std::size_t ReadComReply(platform::SerialDevice& port, unsigned timeLimitSeconds,
                         std::string& reply, const ReplyPace& pace) {
    reply.clear();
    std::string received;
    const std::chrono::milliseconds limit(static_cast<long long>(timeLimitSeconds) * 1000);
    const auto endsInLineFeed = [](const std::string& bytes) {
        return !bytes.empty() && bytes.back() == '\n';
    };
    if (!CollectReply(port, limit, {}, endsInLineFeed, pace, received))
        return 0;
    std::string work;
    AppendHexPairs(work, received.data(), received.size());
    FinishReply(std::move(work), reply);
    return received.size();
}

std::size_t ReadFramedReply(platform::SerialDevice& port, const ReplyFrame& frame,
                            std::string& reply, const ReplyPace& pace) {
    reply.clear();
    const auto whole = [&frame](const std::string& bytes) { return frame.WholeIn(bytes); };
    ReplyPace expected = pace;
    if (frame.bytes > 0)
        expected.expectedBytes = frame.bytes;
    std::string received;
    if (!CollectReply(port, std::chrono::milliseconds(kTransactionLimitMs), frame.quiet, whole,
                      expected, received))
        return 0;
    WriteLog("rece:" + LoggedBytes(received), "comm");
    reply = std::move(received);
    return reply.size();
}

std::string HexPairsToText(const std::string& hexPairs) {
    std::string text;
    text.reserve(hexPairs.size() / 2);
    for (std::size_t i = 0; i + 1 < hexPairs.size(); i += 2) {
        const int high = HexDigitValue(hexPairs[i]);
        const int low = HexDigitValue(hexPairs[i + 1]);
        if (high < 0 || low < 0)
            throw EConvertError("'" + hexPairs.substr(i, 2) + "' is not a valid hexadecimal pair");
        text += static_cast<char>(high * 16 + low);
    }
    return text;
}
