#pragma once
// The writing side of one recording: a thread of its own creates the files and writes each row the
// worker hands over, and syncs them, so that neither a slow disk nor a network share that stops
// answering ever holds the worker's cycle. The rows wait in a bounded queue; what cannot be
// written is counted and said.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "worker/ReadingSink.h"

// Rows held while the disk does not take them: nearly three hours at one row a second.
inline constexpr std::size_t kRecordingQueueCapacity = 10000;

// Makes the recording's file; the platform's, or a test's stand-in for a disk that misbehaves.
using RecordFileMaker = std::function<platform::CreatedRecordFile(const std::string& path)>;

class RecordingWriter : public std::enable_shared_from_this<RecordingWriter> {
public:
    // base ends in the separator. Rows reach the disk itself at least every syncEvery.
    RecordingWriter(std::string base, std::chrono::milliseconds syncEvery, std::size_t capacity,
                    RecordFileMaker makeFile = platform::CreateRecordFile);

    // Starts the thread, which makes the directory, the file with its header and the identity
    // file, then writes the rows as they come. The thread keeps the writer until it is done.
    void Start(const SupplyIdentity& identity, const platform::LocalDateTime& started);
    // Queues a row for the thread; when the queue is full the row is lost and counted.
    void Append(std::string row);
    // No more rows: the thread writes those queued, syncs, closes the file and ends.
    void Finish();
    // Waits until the thread is done (or was never started), at most limit. True when done.
    bool WaitDone(std::chrono::milliseconds limit) const;

    // What cannot be written now, one item a line; empty while every row reaches the disk.
    std::string Problem() const;
    // The recording's path once the thread has made the file, else empty.
    std::string Path() const;
    // Rows handed over that are not in the file: still queued, or lost (queue full, refused).
    uint64_t Unwritten() const;

private:
    void Run(const SupplyIdentity& identity, const platform::LocalDateTime& started);
    bool Open(const SupplyIdentity& identity, const platform::LocalDateTime& started);
    bool CreateFile(const std::string& directory, const std::string& stem);
    void WriteDeviceFile();
    void WriteRow(const std::string& row);
    void Sync();
    void Done();
    // Each kind of problem holds the latest of its kind and is cleared by a success of its kind.
    void SetOpenProblem(std::string problem);
    void SetWriteProblem(std::string problem);
    void SetSyncProblem(std::string problem);
    // Keeps the problem and says it on standard error when it changed to another.
    void Replace(std::string& held, std::string problem);
    // With mutex_ held.
    std::string OverflowProblem() const;

    const std::string base_;
    const std::chrono::milliseconds syncEvery_;
    const std::size_t capacity_;
    const RecordFileMaker makeFile_;
    // The thread's own, unguarded.
    std::unique_ptr<platform::RecordFile> file_;
    std::string deviceProfile_, devicePath_;
    bool deviceDue_ = false; // the identity file is still to be written
    bool unsynced_ = false;

    mutable std::mutex mutex_; // guards everything below
    mutable std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::string path_;
    std::string openProblem_, writeProblem_, syncProblem_;
    bool overflowing_ = false;
    uint64_t handedOver_ = 0, written_ = 0;
    bool started_ = false, finishing_ = false, done_ = false;
};

// The close's wait for the recordings of a run: each gets until the deadline to finish. One line
// for standard error for each that left rows unwritten, saying whether it gave up waiting.
std::vector<std::string>
FinishRecordings(const std::vector<std::shared_ptr<RecordingWriter>>& recordings,
                 std::chrono::steady_clock::time_point deadline);
