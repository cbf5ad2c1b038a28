/*
 * Turns a supply's identity, each reading, the run's loss counts and a bench's supply states into
 * compact JSON texts for the publisher. Ordered JSON keeps the keys in the order they are set.
 * Texts that come off the wire pass through WireBytesToUtf8 first. The identity and reading dumps
 * replace bad UTF-8 instead of throwing.
 */
#include "publish/MqttPayload.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/TextUtil.h"

std::string IdentityPayload(const SupplyIdentity& identity) {
    nlohmann::ordered_json payload = {{"port", identity.portName}};
    // A LAN supply has no speed: its port is the address, and "baud" is left out as in its
    // recording's .ini.
    if (identity.baudRate != 0)
        payload["baud"] = identity.baudRate;
    payload["model"] = WireBytesToUtf8(identity.model);
    payload["serial"] = WireBytesToUtf8(identity.serialNumber);
    payload["version"] = WireBytesToUtf8(identity.version);
    payload["rated_voltage_V"] = identity.ratedVoltage;
    payload["rated_current_A"] = identity.ratedCurrent;
    // "driver", "maker" and "channel" appear only when a driver name is set, and "channel" only
    // when it holds a value.
    if (!identity.driver.empty()) {
        payload["driver"] = identity.driver;
        payload["maker"] = WireBytesToUtf8(identity.maker);
        if (identity.channel)
            payload["channel"] = *identity.channel;
    }
    // The texts are UTF-8 already; the handler only guards against a fault of that conversion.
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ReadingPayload(const CycleRecord& record, const std::string& started,
                           const std::string& serial) {
    nlohmann::ordered_json payload;
    payload["serial"] = WireBytesToUtf8(serial);
    payload["started"] = started;
    payload["time"] = IsoLocalTime(record.time);
    // The sample is a whole count; written as one, not as "5.0".
    if (record.sample == std::trunc(record.sample) && std::abs(record.sample) < 9.0e15)
        payload["sample"] = static_cast<int64_t>(record.sample);
    else
        payload["sample"] = record.sample;
    // record.reading is dereferenced unchecked: a record passed here must hold a reading.
    payload["voltage_V"] = record.reading->volts;
    payload["current_A"] = record.reading->amperes;
    payload["power_W"] = record.reading->watts;
    // Event, output, mode and protection are left out when they are empty, unset or Unknown, so a
    // reader must take a missing key as not known.
    if (!record.event.empty())
        payload["event"] = WireBytesToUtf8(record.event);
    if (record.state.outputOn)
        payload["output"] = *record.state.outputOn;
    if (record.state.mode != drivers::Regulation::Unknown)
        payload["mode"] = RegulationText(record.state.mode);
    if (!record.state.tripped.empty())
        payload["protection"] = WireBytesToUtf8(record.state.tripped);
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string UndeliveredPayload(const std::string& run, uint64_t readings, uint64_t acks) {
    const nlohmann::ordered_json payload = {{"run", run}, {"readings", readings}, {"acks", acks}};
    // For readings=3 and acks=1 this gives {"run":…,"readings":3,"acks":1}. A plain dump() throws
    // on invalid UTF-8, unlike the dumps above.
    return payload.dump();
}

std::string StationStatusPayload(const std::vector<BenchSupplyState>& supplies) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const BenchSupplyState& supply : supplies)
        list.push_back({{"name", supply.name}, {"state", supply.state}});
    // The state is always online here. The offline status comes from the connection's will.
    const nlohmann::ordered_json payload = {{"state", kStatusOnline}, {"supplies", list}};
    return payload.dump();
}
