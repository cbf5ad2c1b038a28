/*
 * Records every poll and queued send a live worker makes, under one mutex so the worker thread can
 * write while the test thread reads snapshots. LiveWorker routes each transaction through the base
 * class and then into the record. It hands over its final sample and drop counts when it is
 * destroyed. The fixture sets the global connection settings in SetUp, starts psu-sim before the
 * worker so the port exists, stops the worker through its owner, and then releases the simulator.
 */
#include "LiveWorker.h"

#include <sstream>

#include "common/uCheckAll.h"
#include "protocol/Protocol.h"
#include "support/LogCount.h"

namespace reliability {

// ---- WorkerRecord ----------------------------------------------------------------------------

void WorkerRecord::Transacted(const std::string& command, const std::string& reply) {
    std::lock_guard lock(mutex_);
    // Polls are told apart from sends only by equality with the global PollCommand; an empty reply
    // counts as unanswered.
    if (command == PollCommand) {
        ++counts_.polls;
        counts_.answeredPolls += reply.empty() ? 0 : 1;
        return;
    }
    ++counts_.sends;
    counts_.answeredSends += reply.empty() ? 0 : 1;
    // pollsBefore records how many polls had happened at this send, so a test can place each send
    // between polls.
    sends_.push_back({command, reply, counts_.polls});
}

void WorkerRecord::Ended(int32_t sampleCount, int64_t droppedReplies) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    sampleCount_ = sampleCount;
    dropped_ = droppedReplies;
}

WorkerRecord::Tally WorkerRecord::Counts() const {
    // Returns a copy taken under the lock, so the caller's tally is consistent even while the
    // worker keeps counting.
    std::lock_guard lock(mutex_);
    return counts_;
}

std::vector<WorkerRecord::Send> WorkerRecord::Sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
}

bool WorkerRecord::Ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

int32_t WorkerRecord::SampleCountAtEnd() const {
    std::lock_guard lock(mutex_);
    return sampleCount_;
}

int64_t WorkerRecord::DroppedAtEnd() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

// ---- LiveWorker ------------------------------------------------------------------------------

std::string LiveWorker::Transact(const std::string& command) {
    // The reply is recorded before it is returned, so the record already holds this transaction
    // when the caller sees the reply.
    const std::string reply = TbaseThread::Transact(command);
    record_.Transacted(command, reply);
    return reply;
}

// ---- LiveWorkerTest --------------------------------------------------------------------------

void LiveWorkerTest::SetUp() {
    AppDir = dir.Path();
    // Set once: the worker reads it for every transaction, so it never changes while one runs.
    ComPortName = "COM" + std::to_string(kPort);
    ComBaudRate = 115200;
    StopRequested = false;
    // Cleared so that commands queued by an earlier test do not reach this worker.
    CommandQueue.Clear();
    PollCommand = CmdReadAll;
    transcriptPath = dir.Path() + "transcript.txt";
}

void LiveWorkerTest::TearDown() {
    // Stops the worker even if the test already did. It uses EXPECT, not ASSERT, so that
    // sim.reset() still runs.
    owner.RequestStop();
    EXPECT_TRUE(owner.WaitEnded(std::chrono::seconds(10))) << "the worker did not end";
    // The simulator goes only after the worker has ended, so the worker never talks to a port that
    // has gone away.
    sim.reset();
}

void LiveWorkerTest::StartSim(const std::vector<std::string>& faults) {
    std::vector<std::string> options = {"--noise", "0", "--transcript", transcriptPath};
    options.insert(options.end(), faults.begin(), faults.end());
    sim = std::make_unique<testsupport::SimProcess>(AppDir, kPort, options);
    // The worker connects by ComPortName, so the simulator's port must match it.
    ASSERT_EQ(sim->PortName(), ComPortName);
}

void LiveWorkerTest::StartWorker(IReadingsView& target, int32_t interval,
                                 std::unique_ptr<IReadingSink> sink) {
    auto worker = std::make_unique<LiveWorker>(record, window, target, interval);
    worker->Identity = {ComPortName, ComBaudRate, "PSU3005", "SN1", "V1", 30, 5};
    worker->Sink = std::move(sink);
    owner.Start(std::move(worker));
}

void LiveWorkerTest::StopWorker() {
    owner.RequestStop();
    ASSERT_TRUE(owner.WaitEnded(std::chrono::seconds(10))) << "the worker did not end";
    // Join follows WaitEnded, so the owner's thread is finished before the test reads the record.
    owner.Join();
}

bool LiveWorkerTest::WaitForPoints(std::size_t count, std::chrono::milliseconds limit) {
    return testsupport::WaitUntil([&] { return view.SampleCount() >= count; }, limit);
}

bool LiveWorkerTest::WaitForPolls(int64_t count, std::chrono::milliseconds limit) {
    return testsupport::WaitUntil([&] { return record.Counts().polls >= count; }, limit);
}

std::vector<Received> LiveWorkerTest::Transcript() const {
    std::vector<Received> lines;
    std::istringstream in(testsupport::ReadFile(transcriptPath));
    Received entry;
    // Each transcript line is "<ms> <text>"; reading stops at the first line that does not fit
    // this form.
    while (in >> entry.ms && in.get() == ' ' && std::getline(in, entry.line))
        lines.push_back(entry);
    return lines;
}

std::size_t LiveWorkerTest::LogCount(const std::string& channel, const std::string& text) const {
    return testsupport::LogCount(AppDir, channel, text);
}

} // namespace reliability
