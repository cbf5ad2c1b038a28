/*
 * Reads a recording to its end on a thread of its own. ReadToEnd opens the reader and reads it;
 * BackgroundRead runs that on its thread, passing progress out through bytesRead_ and taking the
 * stop request in through goOn's return value. The destructor sets stop_ and then joins.
 */
#include "review/BackgroundRead.h"

#include <cassert>

std::unique_ptr<RecordingReader> ReadToEnd(const std::string& path, std::string& error,
                                           const RecordingReader::GoOn& goOn) {
    auto reader = std::make_unique<RecordingReader>(path);
    if (!reader->Open() || !reader->ReadMore(goOn)) {
        error = reader->Error();
        return nullptr;
    }
    return reader;
}

// thread_ is declared last, so every other member already exists when the thread starts reading
// through this.
BackgroundRead::BackgroundRead(std::string path, std::function<void()> done)
    : thread_([this, path = std::move(path), done = std::move(done)] { Read(path, done); }) {}

BackgroundRead::~BackgroundRead() {
    stop_ = true;
    thread_.join();
}

void BackgroundRead::Read(const std::string& path, const std::function<void()>& done) {
    reader_ = ReadToEnd(path, error_, [this](std::uint64_t bytes) {
        bytesRead_ = bytes;
        return !stop_;
    });
    // A stopped reading returns without setting done_ or calling done, since the destructor is
    // already waiting in join.
    if (stop_)
        return;
    done_.store(true, std::memory_order_release);
    done();
}

std::unique_ptr<RecordingReader> BackgroundRead::TakeReader() {
    assert(done_.load(std::memory_order_acquire));
    return std::move(reader_);
}
