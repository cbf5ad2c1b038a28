/*
 * Runs the simulated supply's I/O loop on one descriptor, alongside a signal descriptor.
 * ReadCommands passes bytes through LineAssembler, which cuts commands at the framing's end byte.
 * With pause framing, TakePausedCommand takes whatever arrived once the line has been quiet long
 * enough. Dispatch logs each command to the optional Transcript and asks the responder, and
 * OutputQueue::Schedule turns the reply into timed pieces, applying delay, flooding, chunking and
 * baud pacing. Run's loop moves due pieces into the pending buffer through Release and writes them
 * when poll reports room. All times count from one Clock start.
 */
#include "Server.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace sim {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

long long MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::string Escaped(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // A backslash is doubled so that "\x" always starts an escape. Bytes outside printable ASCII
    // become \xHH, so a CR is written as "\x0D".
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

// A byte on the line: a start bit, eight data bits and a stop bit.
Clock::duration ByteTime(int baud) {
    if (baud <= 0)
        return Clock::duration::zero();
    // Ten bits per byte: at 9600 baud a byte takes about 1.04 ms. A rate of 0 or less gives zero,
    // which turns pacing off.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(10.0 / baud));
}

} // namespace

// Data advances past what is consumed, and the caller repeats until no value comes back. A partial
// line stays in line_ until the next read completes it.
std::optional<ReceivedLine> LineAssembler::Next(const char*& data, const char* end) {
    while (data != end) {
        const char c = *data++;
        // An end byte of '\0' marks pause framing: every byte, a NUL included, is part of the
        // command.
        if (c != end_ || end_ == '\0') {
            Add(c);
            continue;
        }
        ReceivedLine line{std::move(line_), truncated_};
        // A CR is dropped only before an LF end and only from a line that was not cut.
        if (end_ == '\n' && !line.truncated && !line.text.empty() && line.text.back() == '\r')
            line.text.pop_back();
        line_.clear();
        truncated_ = false;
        return line;
    }
    return std::nullopt;
}

std::optional<ReceivedLine> LineAssembler::TakePaused() {
    // Nothing is returned when no bytes arrived since the last command.
    if (line_.empty() && !truncated_)
        return std::nullopt;
    ReceivedLine line{std::move(line_), truncated_};
    line_.clear();
    truncated_ = false;
    return line;
}

void LineAssembler::Add(char c) {
    // Bytes beyond kMaxLine are discarded, but the line still ends at its end byte, and then it
    // carries the truncated flag.
    if (line_.size() < kMaxLine)
        line_ += c;
    else
        truncated_ = true;
}

Transcript::Transcript(const std::string& path)
    : file_(std::fopen(path.c_str(), "a")), path_(path) {
    if (!file_)
        ThrowErrno("cannot open transcript " + path);
}

Transcript::~Transcript() {
    std::fclose(file_);
}

void Transcript::Write(long long ms, const ReceivedLine& line) {
    // Each entry is the milliseconds since start and the escaped text, for example "1520 VOLT 5",
    // plus " [truncated]" when the line was cut.
    const std::string entry = std::to_string(ms) + " " + Escaped(line.text) +
                              (line.truncated ? " [truncated]" : "") + "\n";
    // Flushing after each entry hands the line to the system at once, so the file is up to date
    // while the program runs.
    if (std::fputs(entry.c_str(), file_) < 0 || std::fflush(file_) != 0)
        ThrowErrno("cannot write transcript " + path_);
}

OutputQueue::OutputQueue(const Options& options, bool bareReplies)
    : options_(options), bareReplies_(bareReplies), byteTime_(ByteTime(options.lineBaud)) {}

Clock::time_point OutputQueue::Arrival(Clock::time_point now, std::size_t commandBytes) {
    // The input wire is modelled as busy: a command cannot finish arriving before the previous one
    // did plus its own bytes. At 9600 baud, "VOLT 5" with its LF (7 bytes) ends about 7.3 ms after
    // now. Without pacing this returns now.
    inputFree_ = std::max(now, inputFree_) + byteTime_ * static_cast<long>(commandBytes);
    return inputFree_;
}

void OutputQueue::Schedule(const std::string& reply, Clock::time_point from) {
    ++replies_;
    Clock::time_point due = from + std::chrono::milliseconds(options_.delayMs);
    // A reply never overtakes one already scheduled.
    if (!scheduled_.empty())
        due = std::max(due, scheduled_.back().due);
    // Every floodEvery-th reply is preceded by the noise and then the flood pause.
    if (options_.floodEvery > 0 && replies_ % options_.floodEvery == 0)
        due =
            Add(due, Flood(options_.floodBytes)) + std::chrono::milliseconds(options_.floodPauseMs);
    const std::string line = reply + (bareReplies_ ? "" : options_.crlf ? "\r\n" : "\n");
    // With chunkBytes 2, "12.00\n" goes out as "12", ".0" and "0\n", with chunkPauseMs between
    // them. A chunkBytes of 0 sends the whole line as one piece.
    const std::size_t piece = options_.chunkBytes > 0 ? options_.chunkBytes : line.size();
    for (std::size_t at = 0; at < line.size(); at += piece) {
        if (at > 0)
            due += std::chrono::milliseconds(options_.chunkPauseMs);
        due = Add(due, line.substr(at, piece));
    }
}

Clock::time_point OutputQueue::Add(Clock::time_point due, const std::string& bytes) {
    // Without pacing, the whole string becomes one entry due at once.
    if (byteTime_ == Clock::duration::zero()) {
        scheduled_.push_back({due, bytes});
        return due;
    }
    // Each byte is due once its last bit is through.
    for (const char byte : bytes) {
        due += byteTime_;
        scheduled_.push_back({due, std::string(1, byte)});
    }
    return due;
}

std::string OutputQueue::Flood(int size) {
    // Printable noise: no LF or CR, nothing a terminal would act on.
    std::string noise(static_cast<std::size_t>(size), ' ');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>('!' + (i * 7) % 94);
    return noise;
}

void OutputQueue::Release(Clock::time_point now) {
    while (!scheduled_.empty() && scheduled_.front().due <= now) {
        std::string& bytes = scheduled_.front().bytes;
        // A piece that would push pending past kMaxPending is dropped but still removed from the
        // schedule. The notice is printed once per stretch of drops and rearmed when a piece fits
        // again.
        if (pending_.size() + bytes.size() <= kMaxPending) {
            pending_ += bytes;
            overflowReported_ = false;
        } else if (!overflowReported_) {
            std::fprintf(stderr, "psu-sim: the peer is not reading; dropping replies\n");
            overflowReported_ = true;
        }
        scheduled_.pop_front();
    }
}

std::optional<Clock::time_point> OutputQueue::NextDue() const {
    if (scheduled_.empty())
        return std::nullopt;
    return scheduled_.front().due;
}

Server::Server(int master, int signalFd, IResponder& responder, const Options& options,
               Transcript* transcript, Clock::time_point start)
    : master_(master), signalFd_(signalFd), responder_(responder), transcript_(transcript),
      start_(start), framing_(responder.Framing()),
      lines_(framing_.commandPause.count() > 0 ? '\0' : framing_.commandEnd),
      output_(options, framing_.bareReplies) {
    if (options.exitAfterMs)
        exitAt_ = start + std::chrono::milliseconds(*options.exitAfterMs);
}

std::optional<Clock::duration> Server::PollWait(Clock::time_point now) const {
    // The wait ends at the earliest of the next scheduled piece, the end of the command pause and
    // the exit time. When none is set, ppoll waits with no limit.
    std::optional<Clock::time_point> wake = output_.NextDue();
    if (lastByte_ && (!wake || *lastByte_ + framing_.commandPause < *wake))
        wake = *lastByte_ + framing_.commandPause;
    if (exitAt_ && (!wake || *exitAt_ < *wake))
        wake = exitAt_;
    if (!wake)
        return std::nullopt;
    // Capped at 60 s; the loop then recomputes the wait.
    return std::clamp<Clock::duration>(*wake - now, Clock::duration::zero(),
                                       std::chrono::seconds(60));
}

int Server::Run() {
    for (;;) {
        // The timers are handled before polling, so paused commands and due output are processed
        // even when no input arrives.
        const Clock::time_point now = Clock::now();
        if (exitAt_ && now >= *exitAt_)
            return 0;
        TakePausedCommand(now);
        output_.Release(now);
        // POLLOUT is asked for only while there is something to write; otherwise a writable
        // descriptor would wake ppoll at once on every pass.
        const short masterEvents = output_.pending().empty() ? POLLIN : (POLLIN | POLLOUT);
        pollfd fds[2] = {{master_, masterEvents, 0}, {signalFd_, POLLIN, 0}};
        // Nanoseconds, not milliseconds: a paced byte at 115200 baud is due every 87 µs.
        const std::optional<Clock::duration> wait = PollWait(now);
        timespec waitTime{};
        if (wait) {
            const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(*wait);
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(nanoseconds);
            waitTime.tv_sec = static_cast<time_t>(seconds.count());
            waitTime.tv_nsec = static_cast<long>((nanoseconds - seconds).count());
        }
        const int ready = ppoll(fds, 2, wait ? &waitTime : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("ppoll");
        }
        // A readable signal descriptor ends the run normally.
        if (fds[1].revents & POLLIN)
            return 0;
        if (fds[0].revents & POLLIN)
            ReadCommands(Clock::now());
        // End of input is checked before the hang-up test, so a socket peer that closed ends with
        // 0 rather than an exception.
        if (peerClosed_)
            return 0;
        else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            throw std::runtime_error("the pseudo-terminal failed");
        if (fds[0].revents & POLLOUT)
            WritePending();
    }
}

void Server::ReadCommands(Clock::time_point now) {
    char buffer[4096];
    const ssize_t count = read(master_, buffer, sizeof buffer);
    if (count < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return;
        ThrowErrno("read from the pseudo-terminal");
    }
    // Only a socket ends its input; a pseudo-terminal whose slave we hold never does.
    if (count == 0) {
        peerClosed_ = true;
        return;
    }
    const char* data = buffer;
    const char* end = buffer + count;
    while (auto line = lines_.Next(data, end))
        Dispatch(*line, now);
    // Each read restarts the pause timer, so a command ends only after commandPause with no bytes
    // arriving.
    if (framing_.commandPause.count() > 0)
        lastByte_ = now;
}

void Server::TakePausedCommand(Clock::time_point now) {
    // A command is taken only once the full pause has passed since the last byte. Resetting
    // lastByte_ stops PollWait from waking for it again.
    if (!lastByte_ || now < *lastByte_ + framing_.commandPause)
        return;
    lastByte_.reset();
    if (std::optional<ReceivedLine> command = lines_.TakePaused())
        Dispatch(*command, now);
}

void Server::Dispatch(const ReceivedLine& line, Clock::time_point now) {
    // An empty line, such as a bare LF or CR LF, is not logged, answered or counted on the wire.
    if (line.text.empty() && !line.truncated)
        return;
    if (transcript_)
        transcript_->Write(MillisecondsBetween(start_, now), line);
    // The arrival time is taken even when the responder stays quiet, so the modelled input wire
    // stays busy.
    const Clock::time_point arrival = output_.Arrival(now, CommandBytes(line));
    if (auto reply = responder_.Answer(line))
        output_.Schedule(*reply, arrival);
}

std::size_t Server::CommandBytes(const ReceivedLine& line) const {
    // The ending byte was on the wire too (a CR before an LF is not counted); a pause is not.
    return line.text.size() + (framing_.commandPause.count() > 0 ? 0 : 1);
}

void Server::WritePending() {
    std::string& pending = output_.pending();
    const ssize_t written = write(master_, pending.data(), pending.size());
    if (written < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return;
        ThrowErrno("write to the pseudo-terminal");
    }
    // A partial write removes only what was written, and the rest goes out on the next POLLOUT.
    pending.erase(0, static_cast<std::size_t>(written));
}

} // namespace sim
