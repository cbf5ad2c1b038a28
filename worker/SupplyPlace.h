#pragma once
// Where one supply's own state lives: its port and speed, its settings, its poll line, the lines
// its window queued, its close flag, its ratings and its running worker. The first supply's are
// the program-wide names it has always had (config.ini's); each further supply of a bench has its
// own. Everything of the core reaches a supply through its place, never through those names.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/SupplySettings.h"
#include "worker/ubaseThread.h"

// Whole volts and amperes of the first supply as last identified, 0 until then.
extern int32_t RatedVoltage;
extern int32_t RatedCurrent;

class SupplyPlace {
public:
    // The first supply, named only when it is one of a bench (its files and topics then carry
    // the name; alone, nothing changes).
    static std::shared_ptr<SupplyPlace> First(std::string benchName = {});
    // A further supply of a bench, with state of its own.
    static std::shared_ptr<SupplyPlace> Further(std::string name, std::string portName,
                                                int32_t baudRate, SupplySettings settings);
    ~SupplyPlace();
    SupplyPlace(const SupplyPlace&) = delete;
    SupplyPlace& operator=(const SupplyPlace&) = delete;

    // The supply's name in a bench; empty when it is the only one.
    const std::string& Name() const { return name_; }
    // Its port and speed are config.ini's [com Info], kept there by the window's connect.
    bool IsFirst() const { return !own_; }

    std::string& PortName() const { return *portName_; }
    int32_t& BaudRate() const { return *baudRate_; }
    SupplySettings& Settings() const { return *settings_; }
    std::string& PollLine() const { return *pollLine_; }
    // The lines the window queued for this supply, sent by its worker.
    TCommandQueue& WindowLines() const { return *windowLines_; }
    // Set by the close of this supply's front end: no connect starts another worker.
    std::atomic<bool>& Closing() const { return *closing_; }
    int32_t& RatedVoltage() const { return *ratedVoltage_; }
    int32_t& RatedCurrent() const { return *ratedCurrent_; }
    // The running worker, or nullptr; set and cleared by its owner.
    std::atomic<TbaseThread*>& Running() const { return *running_; }

    // The port, or the configured address of a LAN supply: what its connect speaks to.
    std::string LinkName() const {
        return Settings().address.empty() ? PortName() : Settings().address;
    }

private:
    struct Own;
    SupplyPlace() = default;

    std::string name_;
    std::unique_ptr<Own> own_; // a further supply's state; none for the first
    std::string* portName_ = nullptr;
    int32_t* baudRate_ = nullptr;
    SupplySettings* settings_ = nullptr;
    std::string* pollLine_ = nullptr;
    TCommandQueue* windowLines_ = nullptr;
    std::atomic<bool>* closing_ = nullptr;
    int32_t* ratedVoltage_ = nullptr;
    int32_t* ratedCurrent_ = nullptr;
    std::atomic<TbaseThread*>* running_ = nullptr;
};
