#pragma once
// The station's command line. Every option is one row of one table (StationOptions.cpp), which
// both the parser (CLI11, told each row) and the usage text read: a new option is a field here and
// a row there.

#include <stdexcept>
#include <string>

#include "common/uCheckAll.h"
#include "review/RecordingTime.h"
#include "sequence/Sequencer.h"

struct StationOptions {
    bool help = false;
    bool version = false;
    // With a file: run that test sequence once on the supply, report it and end.
    std::string sequenceFile;
    std::string unit;
    // The bench's supply the sequence runs on; empty: the first.
    std::string supplyName;
    std::string operatorName; // who runs it, for the report
    SequenceOptions sequence;
    // With a file: print the statistics of that recording (from..to) as JSON and end.
    std::string summaryFile;
    std::optional<RecordingTime> from, to;
    // With a file: also write the stretch's rows there (and the identity in the .ini beside).
    std::string exportFile;
};

// An option the station does not know, or one without its value; the message names it.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError.
StationOptions ParseStationOptions(int argc, const char* const* argv);

// The language the station speaks: --language's when it names one of ours, else config.ini's
// [ui] language= with its refusal, for the caller to say once the language is set. Taken before
// the options are parsed, so that everything, a usage error included, is said in it.
LanguageSetting StationLanguage(int argc, const char* const* argv);

// What --help prints: what the program does and every option.
std::string StationUsage();

// "psu-station <the project's version>".
std::string StationVersion();
