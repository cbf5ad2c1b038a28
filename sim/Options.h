#pragma once
// Command-line options of the simulated supply.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace sim {

struct Options {
    // Where the slave is registered: appDir/ports/com<port>, or linkPath when given.
    std::string appDir;
    int port = 0;
    std::string linkPath;

    std::string model = "PSU3010N";
    bool modelGiven = false;
    std::string family = "psu"; // psu, scpi, ka, hcs or dps
    int dpsModel = 5005;        // --family dps: the model whose ratings and map it has
    int dpsIdentity = 0;        // --family dps: what the model register reads; 0: dpsModel
    std::string identity;       // the *IDN? reply of scpi or ka; empty: the family's own default
    int tcpPort = 0;            // serve tcpHost:tcpPort instead of a pseudo-terminal
    std::string tcpHost = "127.0.0.1"; // or "::1"
    int channels = 1;                  // --family scpi: outputs that INST:NSEL selects from
    double loadOhms = 10.0;
    double noise = 0.01;
    std::optional<std::uint32_t> seed;

    std::string transcriptPath;
    int delayMs = 0;
    int lineBaud = 0; // paces the wire as a serial line at this rate; 0: no pacing

    bool silent = false;
    bool noAck = false;
    bool crlf = false;
    int garbleEvery = 0;
    int overRangeEvery = 0;
    bool spoilIdentity = false;
    bool noRatings = false;
    int chunkBytes = 0;
    int chunkPauseMs = 20;
    int floodEvery = 0;
    int floodBytes = 2000;
    int floodPauseMs = 200;
    std::optional<int> exitAfterMs;

    bool help = false;
};

// Bad command-line input; the message names the option and the offending text.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError for unknown options, missing or malformed values and missing registration.
Options ParseOptions(int argc, char** argv);

std::string HelpText(const std::string& programName);

} // namespace sim
