// A publishing process: connects, then records a reading every 100 ms until it is killed. The
// last-will test kills it; built for Windows, it publishes from Wine to a broker on the loopback.
//   mqtt-peer PORT PREFIX [CAFILE]     (with CAFILE: over TLS, the broker named 127.0.0.1)

#include <chrono>
#include <cstdlib>
#include <thread>

#include "publish/MqttSink.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4)
        return 2;
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = std::atoi(argv[1]);
    settings.prefix = argv[2];
    settings.clientId = "mqtt-peer";
    settings.caFile = argc == 4 ? argv[3] : "";
    settings.tls = !settings.caFile.empty();
    MqttPublisher publisher(settings);
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
    const platform::LocalDateTime started = platform::SystemLocalNow();
    sink->Begin({"COM5", 9600, "PEER", "SN1", "V1", 30, 5}, started);
    for (int sample = 1;; ++sample) {
        sink->Record({platform::SystemLocalNow(), double(sample), Measurement{1, 2, 2}, ""});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
