/*
 * Gives each supply one set of state references. The first place points at the program-wide
 * variables and Further points into its own Own block, so the accessors read the same way for
 * either.
 */
#include "worker/SupplyPlace.h"

#include "protocol/Protocol.h"

// These are the program-wide ratings that the first place refers to.
int32_t RatedVoltage = 0;
int32_t RatedCurrent = 0;

struct SupplyPlace::Own {
    std::string portName;
    int32_t baudRate = 0;
    SupplySettings settings;
    // A further supply's poll line starts as CmdReadAll.
    std::string pollLine = CmdReadAll;
    TCommandQueue windowLines;
    std::atomic<bool> closing{false};
    int32_t ratedVoltage = 0;
    int32_t ratedCurrent = 0;
    std::atomic<TbaseThread*> running{nullptr};
};

SupplyPlace::~SupplyPlace() = default;

std::shared_ptr<SupplyPlace> SupplyPlace::First(std::string benchName) {
    // The constructor is private, so the place is built with new rather than make_shared.
    std::shared_ptr<SupplyPlace> place(new SupplyPlace);
    place->name_ = std::move(benchName);
    // Every pointer here refers to a program-wide variable, so the first place shares them with
    // all code that uses those names.
    place->portName_ = &ComPortName;
    place->baudRate_ = &ComBaudRate;
    place->settings_ = &Supply;
    place->pollLine_ = &PollCommand;
    place->windowLines_ = &CommandQueue;
    place->closing_ = &StopRequested;
    place->ratedVoltage_ = &::RatedVoltage;
    place->ratedCurrent_ = &::RatedCurrent;
    place->running_ = &Worker;
    return place;
}

std::shared_ptr<SupplyPlace> SupplyPlace::Further(std::string name, std::string portName,
                                                  int32_t baudRate, SupplySettings settings) {
    std::shared_ptr<SupplyPlace> place(new SupplyPlace);
    place->name_ = std::move(name);
    // Setting own_ makes IsFirst false, and every pointer below refers into it, so the place's
    // state lives as long as the place.
    place->own_ = std::make_unique<Own>();
    Own& own = *place->own_;
    own.portName = std::move(portName);
    own.baudRate = baudRate;
    own.settings = std::move(settings);
    place->portName_ = &own.portName;
    place->baudRate_ = &own.baudRate;
    place->settings_ = &own.settings;
    place->pollLine_ = &own.pollLine;
    place->windowLines_ = &own.windowLines;
    place->closing_ = &own.closing;
    place->ratedVoltage_ = &own.ratedVoltage;
    place->ratedCurrent_ = &own.ratedCurrent;
    place->running_ = &own.running;
    return place;
}
