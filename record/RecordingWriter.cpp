/*
 * Runs one recording on a detached thread that alone touches the file. Start launches Run, which
 * makes the directory, the file with its header and the identity file. Run then loops: it takes
 * the whole queue under the mutex, writes it without the lock and syncs at most syncEvery after
 * the first unsynced write. The worker only calls Append, which queues under the mutex, and
 * Finish, which asks the thread to drain, sync, close and mark itself done. Problems are held per
 * kind, said on the console once per change and read together through Problem.
 */
#include "record/RecordingWriter.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "common/Text.h"
#include "common/uCheckAll.h"
#include "record/CsvFormat.h"

namespace {

// Enough for the connects of one second on one port.
constexpr int kMaxNameAttempts = 100;

// Joins the non-empty problems with line breaks, so a cleared kind leaves no blank line.
std::string Joined(std::initializer_list<const std::string*> items) {
    std::string text;
    for (const std::string* item : items)
        if (!item->empty())
            text += (text.empty() ? "" : "\n") + *item;
    return text;
}

} // namespace

RecordingWriter::RecordingWriter(std::string base, std::chrono::milliseconds syncEvery,
                                 std::size_t capacity, RecordFileMaker makeFile)
    : base_(std::move(base)), syncEvery_(syncEvery), capacity_(capacity),
      makeFile_(std::move(makeFile)) {}

void RecordingWriter::Start(const SupplyIdentity& identity,
                            const platform::LocalDateTime& started) {
    {
        std::lock_guard lock(mutex_);
        // Set before the thread exists, so WaitDone waits for it from now on instead of taking a
        // writer that was never started as done.
        started_ = true;
    }
    // The lambda holds copies of identity and started, which outlive this call. shared_from_this
    // requires that a shared_ptr already owns the writer.
    try {
        // Never joined: a write that hangs must not hold whoever ends the recording. The thread
        // keeps the writer alive, and says when it is done.
        std::thread([self = shared_from_this(), identity, started] {
            self->Run(identity, started);
        }).detach();
    } catch (const std::system_error& error) {
        SetOpenProblem(Text(TextId::RecordThreadFailed, {error.what()}));
        // No thread will run: marking done lets waiters return, and every row appended afterwards
        // counts as unwritten.
        Done();
    }
}

void RecordingWriter::Append(std::string row) {
    std::string overflowStarts;
    {
        std::lock_guard lock(mutex_);
        // Counted before the done check, so rows arriving after the end also show up in Unwritten.
        ++handedOver_;
        if (done_)
            return;
        // A full queue drops the row; the first drop of an overflow is said.
        if (queue_.size() < capacity_)
            queue_.push_back(std::move(row));
        else if (!std::exchange(overflowing_, true))
            overflowStarts = OverflowProblem();
    }
    // Only the first drop after the queue last drained is said, because Run clears overflowing_
    // once the queue is empty. It is printed after the lock is released.
    if (!overflowStarts.empty())
        WriteConsoleLine(overflowStarts);
    changed_.notify_all();
}

void RecordingWriter::Finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
}

bool RecordingWriter::WaitDone(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return done_ || !started_; });
}

void RecordingWriter::Run(const SupplyIdentity& identity, const platform::LocalDateTime& started) {
    if (!Open(identity, started))
        return Done();
    using Clock = std::chrono::steady_clock;
    // While written rows (the header first) wait for their sync, the time it is due.
    Clock::time_point syncBy = Clock::now() + syncEvery_;
    // Wakes for new rows or for the end; the predicate is checked with the mutex held.
    const auto due = [this] { return !queue_.empty() || finishing_; };
    std::unique_lock lock(mutex_);
    while (true) {
        // While written rows are unsynced, the wait ends at syncBy, so a quiet spell still syncs
        // them. With syncEvery at 2 s, one row followed by silence is synced about 2 s later.
        if (unsynced_)
            changed_.wait_until(lock, syncBy, due);
        else
            changed_.wait(lock, due);
        std::deque<std::string> rows;
        // Taking the whole queue at once lets the worker keep appending while this batch is
        // written without the lock.
        rows.swap(queue_);
        const bool finishing = finishing_;
        lock.unlock();
        const bool wereSynced = !unsynced_;
        for (const std::string& row : rows)
            WriteRow(row);
        // The sync deadline starts at the first write after a sync, not at each write, so a steady
        // stream of rows is still synced every syncEvery.
        if (wereSynced && unsynced_)
            syncBy = Clock::now() + syncEvery_;
        if (unsynced_ && (finishing || Clock::now() >= syncBy))
            Sync();
        lock.lock();
        if (queue_.empty())
            overflowing_ = false;
        // Rows queued after finishing was seen are written on a further pass before the loop ends.
        if (finishing && queue_.empty())
            break;
    }
    lock.unlock();
    // The file is closed before Done, so a waiter sees done only once the file is released.
    file_.reset();
    Done();
}

bool RecordingWriter::Open(const SupplyIdentity& identity, const platform::LocalDateTime& started) {
    const std::string directory = RecordingDirectory(base_, started);
    std::error_code error;
    std::filesystem::create_directories(platform::FilePath(directory), error);
    if (error) {
        SetOpenProblem(Text(TextId::RecordDirectoryFailed, {directory, error.message()}));
        return false;
    }
    // A bench's supplies share a port name's place in the file name by their own names.
    const std::string& named =
        identity.supplyName.empty() ? identity.portName : identity.supplyName;
    if (!CreateFile(directory, RecordingStem(started, named)))
        return false;
    if (const std::error_code refused = file_->Append(RecordingHeader(identity))) {
        // Rows without their header would not read as a recording: none this time.
        const std::string path = Path();
        SetOpenProblem(Text(TextId::RecordHeaderFailed, {path, refused.message()}));
        file_.reset();
        // The error_code overload keeps remove from throwing; whether the removal succeeds is not
        // checked.
        std::filesystem::remove(platform::FilePath(path), error);
        std::lock_guard lock(mutex_);
        path_.clear();
        return false;
    }
    // The header counts as an unsynced write, so Run's first sync deadline covers it.
    unsynced_ = true;
    deviceProfile_ = DeviceProfile(identity);
    // Replaces the four characters of ".csv" with ".ini": stem.csv gives stem.ini in the same
    // directory.
    devicePath_ = Path().substr(0, Path().size() - 4) + ".ini";
    deviceDue_ = true;
    // A failure leaves deviceDue_ set, and WriteRow tries again after the next row the disk
    // accepts.
    WriteDeviceFile();
    return true;
}

bool RecordingWriter::CreateFile(const std::string& directory, const std::string& stem) {
    // Example: when stem.csv exists, stem_2.csv is tried, and so on up to stem_100.csv. Only
    // file_exists moves on to the next name; any other error ends the attempt.
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        std::string path = directory + stem;
        if (attempt > 1)
            path += '_' + std::to_string(attempt);
        path += ".csv";
        platform::CreatedRecordFile created = makeFile_(path);
        if (created.file) {
            file_ = std::move(created.file);
            std::lock_guard lock(mutex_);
            path_ = path;
            return true;
        }
        if (created.error != std::errc::file_exists) {
            SetOpenProblem(Text(TextId::RecordCreateFailed, {path, created.error.message()}));
            return false;
        }
    }
    SetOpenProblem(Text(TextId::RecordNamesTaken, {directory + stem + ".csv"}));
    return false;
}

void RecordingWriter::WriteDeviceFile() {
    // Success clears the write problem, which the identity file shares with row failures.
    deviceDue_ = !platform::ReplaceFileAtomically(devicePath_, deviceProfile_);
    SetWriteProblem(deviceDue_ ? Text(TextId::RecordDeviceFileFailed, {devicePath_}) : "");
}

void RecordingWriter::WriteRow(const std::string& row) {
    // A refused row is lost; the next one is tried again, so the recording goes on once there is
    // room.
    if (const std::error_code error = file_->Append(row)) {
        SetWriteProblem(Text(TextId::RecordRowFailed, {Path(), error.message()}));
        return;
    }
    unsynced_ = true;
    {
        std::lock_guard lock(mutex_);
        ++written_;
    }
    // An accepted row clears an earlier row failure, or retries a pending identity file, whose
    // outcome then sets that shared problem.
    if (deviceDue_)
        WriteDeviceFile(); // the disk takes writes again: the identity file may go now
    else
        SetWriteProblem("");
}

void RecordingWriter::Sync() {
    const std::error_code error = file_->Sync();
    // Cleared even when the sync fails, so a failing sync is tried again after the next write
    // rather than on every pass.
    unsynced_ = false;
    SetSyncProblem(error ? Text(TextId::RecordSyncFailed, {Path(), error.message()}) : "");
}

void RecordingWriter::Done() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

void RecordingWriter::SetOpenProblem(std::string problem) {
    Replace(openProblem_, std::move(problem));
}

void RecordingWriter::SetWriteProblem(std::string problem) {
    Replace(writeProblem_, std::move(problem));
}

void RecordingWriter::SetSyncProblem(std::string problem) {
    Replace(syncProblem_, std::move(problem));
}

void RecordingWriter::Replace(std::string& held, std::string problem) {
    {
        std::lock_guard lock(mutex_);
        // The same problem again says nothing, so a disk that keeps refusing rows is reported
        // once, not once per row.
        if (held == problem)
            return;
        held = problem;
    }
    // Said where it arises, once per change; the worker only shows it.
    if (!problem.empty())
        WriteConsoleLine(problem);
}

std::string RecordingWriter::Problem() const {
    std::lock_guard lock(mutex_);
    const std::string overflow = overflowing_ ? OverflowProblem() : std::string();
    return Joined({&openProblem_, &writeProblem_, &syncProblem_, &overflow});
}

std::string RecordingWriter::OverflowProblem() const {
    return Text(TextId::RecordOverflow, {path_});
}

std::string RecordingWriter::Path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

uint64_t RecordingWriter::Unwritten() const {
    std::lock_guard lock(mutex_);
    return handedOver_ - written_;
}

std::vector<std::string>
FinishRecordings(const std::vector<std::shared_ptr<RecordingWriter>>& recordings,
                 std::chrono::steady_clock::time_point deadline) {
    std::vector<std::string> left;
    for (const auto& writer : recordings) {
        // Every writer waits against one shared deadline, so the close takes about the limit
        // however many recordings there are. Once the deadline has passed, the wait is clamped to
        // zero.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const bool done = writer->WaitDone(std::max(remaining, std::chrono::milliseconds(0)));
        const uint64_t rows = writer->Unwritten();
        // A recording with nothing unwritten gives no line, whether or not its thread has ended.
        if (rows == 0)
            continue;
        const std::string path =
            writer->Path().empty() ? Text(TextId::RecordNotCreated) : writer->Path();
        // done tells rows lost although the writer finished apart from rows still pending when the
        // wait gave up.
        left.push_back(CountText(done ? TextId::RecordRowsLeft : TextId::RecordRowsAbandoned,
                                 static_cast<long long>(rows), {path}));
    }
    return left;
}
