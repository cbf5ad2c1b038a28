/*
 * Adapts the worker's sink calls to a RecordingWriter. Begin starts its thread, Record formats
 * each row on the worker and queues it, and End and the destructor only ask the writer to finish.
 */
#include "record/CsvRecordingSink.h"

#include "record/CsvFormat.h"

CsvRecordingSink::CsvRecordingSink(std::string base, std::chrono::milliseconds syncEvery,
                                   std::size_t queueCapacity)
    : writer_(std::make_shared<RecordingWriter>(std::move(base), syncEvery, queueCapacity)) {}

CsvRecordingSink::~CsvRecordingSink() {
    writer_->Finish();
}

void CsvRecordingSink::Begin(const SupplyIdentity& identity,
                             const platform::LocalDateTime& started) {
    // Set once at Begin, so every row has the columns of the header the writer writes for this
    // identity.
    stateColumns_ = ReportsSupplyState(identity);
    writer_->Start(identity, started);
}

void CsvRecordingSink::Record(const CycleRecord& record) {
    writer_->Append(RecordingRow(record, stateColumns_));
}

void CsvRecordingSink::End() {
    writer_->Finish();
}

std::string CsvRecordingSink::Problem() const {
    return writer_->Problem();
}
