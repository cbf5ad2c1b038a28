#pragma once
// Where a worker hands every reading and event besides the window: recordings, publishers. A sink
// is called on the worker's thread and must neither block for long nor throw; it says what it
// cannot do on standard error where that arises, and keeps it as its Problem, for the window to
// show.

#include <cstdint>
#include <optional>
#include <string>

#include "drivers/Driver.h"
#include "platform/Platform.h"

// The supply a worker talks to, as the connect identified it.
struct SupplyIdentity {
    std::string portName; // "COM9", or a LAN supply's address as configured ("tcp:HOST:PORT")
    int32_t baudRate = 0;
    std::string model;
    std::string serialNumber;
    std::string version;
    int32_t ratedVoltage = 0; // whole volts
    int32_t ratedCurrent = 0; // whole amperes
    // The driver as config.ini names it (empty for the program's own family, which says nothing
    // new), the maker its supply names, and the channel that config.ini picks.
    std::string driver{};
    std::string maker{};
    std::optional<int> channel{};
    // What the supply has, as its driver answered at the connect; empty where nobody asked.
    std::optional<drivers::Capabilities> has{};
    // The served channel's ranges and resolution as the driver took them at the connect; empty
    // where nobody asked.
    std::optional<drivers::ChannelRating> channelRating{};
    // What the supply was set to at the connect; empty where its family cannot ask.
    std::optional<drivers::StoredSetpoints> setpoints{};
    // The supply's name in a bench, which names its recordings and topics; empty when it is the
    // only supply.
    std::string supplyName{};
};

// The supply reports its output, its regulation mode or its protection state: its recordings
// and readings carry them.
bool ReportsSupplyState(const SupplyIdentity& identity);

// What a poll brought besides the three values, where the supply reports it.
struct SupplyState {
    std::optional<bool> outputOn;
    drivers::Regulation mode = drivers::Regulation::Unknown;
    std::string tripped{}; // "OVP", "OCP", … or empty
};

// "CV", "CC", or empty while unknown.
std::string RegulationText(drivers::Regulation mode);

// The three values of one reading, as parsed.
struct Measurement {
    double volts = 0;
    double amperes = 0;
    double watts = 0;
};

// One cycle of a worker that brought a reading, sent a command line, or both.
struct CycleRecord {
    platform::LocalDateTime time;       // when the cycle's reading (or its absence) was known
    double sample = 0;                  // the x of the cycle's point on the charts
    std::optional<Measurement> reading; // empty: the poll brought no usable reading
    std::string event;                  // "SOUR:VOLT 12.50 -> OK", or empty
    // False when the cycle's poll brought no reply (or never ran), so that nothing was counted:
    // then the cycle has no sample number of its own and sample is the last one counted.
    bool numbered = true;
    SupplyState state{}; // of the cycle's poll; unknown when it brought none
};

class IReadingSink {
public:
    virtual ~IReadingSink() = default;
    // Once, on the worker's thread, before its first cycle.
    virtual void Begin(const SupplyIdentity& identity, const platform::LocalDateTime& started) = 0;
    virtual void Record(const CycleRecord& record) = 0;
    // Once, when the worker's loop has ended. Returns at once: what is still to be written or
    // sent goes on without the worker.
    virtual void End() = 0;
    // What the operator should know of (a file that cannot be written, a broker that refuses),
    // or empty. May be asked from the worker's thread at any time.
    virtual std::string Problem() const = 0;
};
