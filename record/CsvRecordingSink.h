#pragma once
// Records a worker's cycles as one CSV file under base/<year>/<month>/, with the supply's identity
// in an .ini file of the same name beside it. The worker only formats each row and queues it; a
// RecordingWriter's thread writes it.

#include <chrono>
#include <memory>
#include <string>

#include "record/RecordingWriter.h"
#include "worker/ReadingSink.h"

class CsvRecordingSink : public IReadingSink {
public:
    // base ends in the separator. Rows reach the disk itself at least every syncEvery; at most
    // queueCapacity rows wait for a disk that does not take them.
    explicit CsvRecordingSink(std::string base,
                              std::chrono::milliseconds syncEvery = std::chrono::seconds(2),
                              std::size_t queueCapacity = kRecordingQueueCapacity);
    // Never waits for the disk: a writer still busy finishes on its own.
    ~CsvRecordingSink() override;
    CsvRecordingSink(const CsvRecordingSink&) = delete;
    CsvRecordingSink& operator=(const CsvRecordingSink&) = delete;

    void Begin(const SupplyIdentity& identity, const platform::LocalDateTime& started) override;
    void Record(const CycleRecord& record) override;
    // Hands the end to the writer and returns at once.
    void End() override;
    std::string Problem() const override;

    // The recording's path once the writer has made it, else empty. Any thread may ask.
    std::string Path() const { return writer_->Path(); }
    // The writer, for whoever waits for the recording once its worker has gone.
    std::shared_ptr<RecordingWriter> Writer() const { return writer_; }

private:
    const std::shared_ptr<RecordingWriter> writer_;
    bool stateColumns_ = false; // the supply reports its state: each row says it
};
