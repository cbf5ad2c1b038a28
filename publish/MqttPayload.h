#pragma once
// The JSON payloads of the published topics. UTF-8, "." as decimal mark whatever the locale.

#include <cstdint>
#include <string>
#include <vector>

#include "worker/ReadingSink.h"

inline constexpr const char* kStatusOnline = "online";
inline constexpr const char* kStatusOffline = "offline";
inline constexpr const char* kStatusWaiting = "waiting";

// {"port", "baud", "model", "serial", "version", "rated_voltage_V", "rated_current_A"}, and
// "driver", "maker" and "channel" (where config.ini picks one) when config.ini names a driver.
std::string IdentityPayload(const SupplyIdentity& identity);

// {"serial", "started", "time", "sample", "voltage_V", "current_A", "power_W"} and "event" when
// the cycle sent a command; "output" (true/false), "mode" ("CV"/"CC") and "protection" (the
// tripped one) where the supply reports them. serial: the supply's, so that a consumer needs no
// join with the retained identity; started: when the worker's recording began (IsoLocalTime), so
// that started and sample together name a reading across program runs. The record must hold a
// reading.
std::string ReadingPayload(const CycleRecord& record, const std::string& started,
                           const std::string& serial);

// {"run", "readings", "acks"}: how many readings, and acks of remote commands, of the run that
// began at `run` never reached the broker.
std::string UndeliveredPayload(const std::string& run, uint64_t readings, uint64_t acks);

// One supply of a bench and the status it was last said to have.
struct BenchSupplyState {
    std::string name;
    const char* state = kStatusOffline;
};

// {"state":"online","supplies":[{"name","state"},…]}: a bench station's status while it runs,
// its supplies in the bench's order.
std::string StationStatusPayload(const std::vector<BenchSupplyState>& supplies);
