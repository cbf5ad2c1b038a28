/*
 * Builds the bench's supply places from the bench file and closes several acquisitions together.
 * LoadBenchPlaces always yields the first supply's place. A shared MQTT publisher is made only
 * when the file lists further supplies and publishing is configured. CloseAcquisitions runs each
 * close step across every acquisition before moving to the next, so all trips, settles and sink
 * drains overlap instead of adding up per supply.
 */
#include "session/Bench.h"

#include <algorithm>
#include <future>

#include "common/uCheckAll.h"
#include "drivers/BenchFile.h"
#include "drivers/SupplySettings.h"
#include "publish/MqttSettings.h"
#include "publish/MqttSink.h"

Bench LoadBenchPlaces() {
    Bench bench;
    const std::string firstName = FirstSupplyName(Supply, ComPortName);
    BenchRead read = LoadBench(firstName);
    bench.refusals = std::move(read.refusals);
    // With no further supplies, there is no bench publisher, so the lone acquisition makes its own
    // from [mqtt].
    if (read.supplies.empty()) {
        bench.places.push_back(SupplyPlace::First());
        return bench;
    }
    bench.places.push_back(SupplyPlace::First(firstName));
    // The first supply's name leads, followed by the file's supplies in order, matching the order
    // of bench.places.
    std::vector<std::string> names{firstName};
    for (BenchSupply& supply : read.supplies) {
        names.push_back(supply.name);
        bench.places.push_back(
            SupplyPlace::Further(supply.name, supply.portName, supply.baudRate, supply.settings));
    }
    if (Publishing) {
        bench.publisher = std::make_shared<MqttPublisher>(*Publishing);
        bench.publisher->UseBench(names);
    }
    return bench;
}

void CloseAcquisitions(const std::vector<Acquisition*>& acquisitions, MqttPublisher* publisher,
                       IWorkerWait& wait, std::chrono::milliseconds settle,
                       std::chrono::milliseconds sinkLimit) {
    for (Acquisition* acquisition : acquisitions)
        acquisition->StopSequence();
    // A single wait covers every supply's trip, so kTripLimit bounds the whole bench rather than
    // each supply.
    wait.WaitUntil(
        [&] {
            return std::all_of(acquisitions.begin(), acquisitions.end(),
                               [](const Acquisition* one) { return one->TripDone(); });
        },
        kTripLimit);
    for (Acquisition* acquisition : acquisitions)
        acquisition->BeginClose();
    // The condition never holds, so this always waits the full settle time while the front end's
    // wait keeps running, for example by processing window messages.
    wait.WaitUntil([] { return false; }, settle);
    // The workers are stopped one after another, and each one is joined before the next.
    for (Acquisition* acquisition : acquisitions)
        acquisition->EndClose(wait);
    // Each supply's recordings and the bench's publisher drain side by side, each within the
    // limit, so that eight supplies close as fast as one.
    std::vector<std::future<void>> finishing;
    for (Acquisition* acquisition : acquisitions)
        finishing.push_back(std::async(
            std::launch::async, [acquisition, sinkLimit] { acquisition->FinishSinks(sinkLimit); }));
    if (publisher)
        publisher->Finish(sinkLimit);
    // The bench publisher finishes on this thread while the supplies' sinks drain on their own
    // threads; the function returns only after all of them are done.
    for (std::future<void>& one : finishing)
        one.wait();
}
