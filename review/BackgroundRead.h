#pragma once
// A recording read to its end on a thread of its own, so that a window stays responsive while a
// month of rows comes in: how far the reading has got, and a call when it is done. Whoever holds
// it owns the thread; letting it go stops the reading and joins the thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "review/RecordingReader.h"

// The file read to its end; a last row without its line end may still be being written, so it
// waits for its end, and the reader stays open for what a writer adds. nullptr when the file cannot
// be read, is no recording or goOn stopped the reading: error says why then.
std::unique_ptr<RecordingReader> ReadToEnd(const std::string& path, std::string& error,
                                           const RecordingReader::GoOn& goOn = {});

class BackgroundRead {
public:
    // Starts reading the file. done is called on the reading thread once the reading has ended,
    // with a reader or with why there is none; never for a reading that was stopped.
    BackgroundRead(std::string path, std::function<void()> done);
    ~BackgroundRead();
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

    // The bytes of the file read so far; any thread may ask.
    std::uint64_t BytesRead() const { return bytesRead_; }
    // After done: the reader as ReadToEnd gives it, or nullptr with Error saying why.
    std::unique_ptr<RecordingReader> TakeReader();
    const std::string& Error() const { return error_; }

private:
    void Read(const std::string& path, const std::function<void()>& done);

    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<std::uint64_t> bytesRead_{0};
    std::unique_ptr<RecordingReader> reader_;
    std::string error_;
    std::thread thread_;
};
