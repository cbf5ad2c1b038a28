#pragma once
// The serving loop: reads command lines from the pseudo-terminal, writes the replies with the
// configured timing and faults, until a signal or the exit time.

#include "Options.h"
#include "Responder.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>

namespace sim {

using Clock = std::chrono::steady_clock;

// Collects bytes into lines ended by `end` (LF: a CR before it is dropped), or, with no end, into
// one command that a pause ends (TakePaused). A line longer than kMaxLine keeps its first kMaxLine
// bytes and is marked truncated.
class LineAssembler {
public:
    static constexpr std::size_t kMaxLine = 4096;
    explicit LineAssembler(char end = '\n') : end_(end) {}
    // Returns the next complete line, consuming bytes from data (advanced past what was used).
    std::optional<ReceivedLine> Next(const char*& data, const char* end);
    // The bytes collected so far as one command (a pause ended it); empty when there are none.
    std::optional<ReceivedLine> TakePaused();

private:
    void Add(char c);

    char end_;
    std::string line_;
    bool truncated_ = false;
};

// Appends "<ms since start> <line>" per received line, flushed at once; bytes outside printable
// ASCII are written as \xNN so every entry stays on one line.
class Transcript {
public:
    explicit Transcript(const std::string& path); // throws std::runtime_error
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;
    void Write(long long ms, const ReceivedLine& line);

private:
    std::FILE* file_;
    std::string path_;
};

// Reply bytes waiting for their time, then for the master to take them. With a line's baud rate
// the bytes leave one at a time at its byte rate, and a command counts as received once its own
// bytes would have come, after those of the commands before it.
class OutputQueue {
public:
    OutputQueue(const Options& options, bool bareReplies);
    // When a command of commandBytes on the wire, read at `now`, is through the line.
    Clock::time_point Arrival(Clock::time_point now, std::size_t commandBytes);
    // Schedules a reply (without line ending) from `from` on, after the earlier ones.
    void Schedule(const std::string& reply, Clock::time_point from);
    // Moves what is due into the pending bytes; drops what does not fit the bound.
    void Release(Clock::time_point now);
    std::optional<Clock::time_point> NextDue() const;
    std::string& pending() { return pending_; }

private:
    static constexpr std::size_t kMaxPending = 64 * 1024;
    struct Segment {
        Clock::time_point due;
        std::string bytes;
    };
    // Queues bytes from `due` on; returns when the last of them is due.
    Clock::time_point Add(Clock::time_point due, const std::string& bytes);
    static std::string Flood(int size);

    const Options& options_;
    bool bareReplies_;
    Clock::duration byteTime_;      // 10 bits at the line's baud rate; zero: no pacing
    Clock::time_point inputFree_{}; // when the last command's bytes are through the line
    std::deque<Segment> scheduled_;
    std::string pending_;
    long replies_ = 0;
    bool overflowReported_ = false;
};

class Server {
public:
    Server(int master, int signalFd, IResponder& responder, const Options& options,
           Transcript* transcript, Clock::time_point start);
    // Serves until a signal or the exit time (returns 0), or until a socket's peer closes it
    // (PeerClosed); throws on a failure of the terminal.
    int Run();
    bool PeerClosed() const { return peerClosed_; }

private:
    // How long the loop may sleep; empty: until something happens.
    std::optional<Clock::duration> PollWait(Clock::time_point now) const;
    void ReadCommands(Clock::time_point now);
    // Answers a command once its pause is over (families framed by a pause).
    void TakePausedCommand(Clock::time_point now);
    void Dispatch(const ReceivedLine& line, Clock::time_point now);
    // The command's bytes on the wire, its ending included.
    std::size_t CommandBytes(const ReceivedLine& line) const;
    void WritePending();

    int master_;
    int signalFd_;
    IResponder& responder_;
    Transcript* transcript_;
    Clock::time_point start_;
    std::optional<Clock::time_point> exitAt_;
    WireFraming framing_;
    LineAssembler lines_;
    std::optional<Clock::time_point> lastByte_; // of a command that a pause is still to end
    OutputQueue output_;
    bool peerClosed_ = false;
};

} // namespace sim
