#pragma once
// The supplies a front end drives: config.ini's first, then each of bench.ini's. With one supply
// nothing is named and everything stays as it was; with more, each supply is named, and they share
// one MQTT connection.

#include <chrono>
#include <memory>
#include <vector>

#include "common/SettingsRefusal.h"
#include "session/Acquisition.h"
#include "worker/SupplyPlace.h"

class MqttPublisher;

struct Bench {
    std::vector<std::shared_ptr<SupplyPlace>> places; // the first supply first
    // The bench's one MQTT connection when [mqtt] names a broker and there are several supplies;
    // one supply alone makes its own, as always.
    std::shared_ptr<MqttPublisher> publisher;
    std::vector<SettingsRefusal> refusals; // bench.ini's sections refused (said on standard error)

    bool Several() const { return places.size() > 1; }
};

// Reads bench.ini beside the program, after config.ini's settings (its [supply] names the first
// supply). A refused section is left out; the others are driven.
Bench LoadBenchPlaces();

// The close of several supplies at once, within one close's time: every running sequence is
// stopped and its trip put on the wire first, then every worker is asked to end, they get one
// settle together, and every supply's sinks (then the bench's publisher) finish side by side.
void CloseAcquisitions(const std::vector<Acquisition*>& acquisitions, MqttPublisher* publisher,
                       IWorkerWait& wait, std::chrono::milliseconds settle,
                       std::chrono::milliseconds sinkLimit);
