#pragma once
// The connect as a list of steps that every front end shares: stop the previous worker, identify
// the supply, take its ratings, read a first reading, keep the settings, start the worker. Between
// two steps a close that has begun ends the connect.

#include <cstdint>
#include <string>

#include "common/uCheckAll.h"
#include "drivers/Driver.h"
#include "protocol/Protocol.h"
#include "session/Acquisition.h"
#include "worker/SupplyPlace.h"

// What a front end shows of a connect; called on the thread that runs the connect. A call may
// throw: the error ends the connect and reaches its caller. It waits for the running worker's end
// as this front end can.
class IConnectView : public IWorkerWait {
public:
    // The driver that speaks to the supply (found by the probe with driver=auto) and the maker
    // it names, where it names one; before the identity. A front end that shows only the
    // program's own family needs nothing here.
    virtual void ShowDriver(const std::string& family, const std::string& maker) {
        static_cast<void>(family);
        static_cast<void>(maker);
    }
    virtual void ShowIdentity(const IdentityFields& identity) = 0;
    virtual void ShowRatings(const ModelRating& rating) = 0;
    // What the supply has and its channel's ranges and resolution, after the ratings. A front
    // end that shows only the program's own family needs nothing here.
    virtual void ShowCapabilities(const drivers::Capabilities& has,
                                  const drivers::ChannelRating& channel) {
        static_cast<void>(has);
        static_cast<void>(channel);
    }
    // What the supply is set to, where its family tells, after the capabilities. A front end
    // without setpoint fields needs nothing here.
    virtual void ShowSetpoints(const drivers::StoredSetpoints& setpoints) {
        static_cast<void>(setpoints);
    }
    // The protection thresholds in use, where the family has them, after the setpoints.
    virtual void ShowProtection(const drivers::ProtectionLimits& limits) {
        static_cast<void>(limits);
    }
    virtual void ShowFirstReading(const ReadingsTexts& readings) = 0;
    // A transaction of the connect brought an empty reply, for this cause.
    virtual void ShowConnectFailure(const TransactCause& cause) = 0;
};

// The port and speed as the operator chose them, as texts.
struct ConnectTarget {
    // A serial port ("COM3"), or a LAN supply's address ("tcp:192.168.1.20:5025"), for which the
    // speed means nothing and config.ini is not written.
    std::string portName;
    std::string baudRateText;
    // The window keeps the port and speed in config.ini for its next start; a station only reads
    // the file, so that a copied (or read-only) one stays exactly as it was.
    bool saveSettings = true;
};

enum class ConnectOutcome {
    Connected, // a worker runs
    Failed,    // a transaction failed and the front end was told
    Abandoned, // a close began meanwhile: nothing more was sent, saved or shown
};

// What a front end says of a failed connect, after its own "the connect failed": the
// transaction's cause.
std::string DescribeConnectFailure(const TransactCause& cause);

// Runs the steps in order until one fails or a close begins. Errors of the ratings' conversion,
// of the front end and of the settings save escape.
ConnectOutcome Connect(Acquisition& acquisition, IConnectView& view, const ConnectTarget& target);
