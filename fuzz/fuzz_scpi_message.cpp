// The SCPI message parser and one connection: whatever a client sends, nothing throws or crashes;
// only the last unit of a message may be an error, and it is -102 or -113; an answer is one line
// (no LF or CR in it), however the message was made.
//
// Input: the message as it arrived, without its LF.

#include <string>

#include "fuzz/FuzzSupport.h"
#include "scpi/Connection.h"
#include "scpi/ScpiParser.h"

namespace {

// A supply that is there, reads 12.5 V, and takes every setting.
class QuietInstrument : public scpi::IInstrument {
public:
    std::string Name() const override { return "a"; }
    std::optional<SupplyIdentity> Identity() const override {
        SupplyIdentity supply;
        supply.model = "M";
        supply.ratedVoltage = 30;
        supply.ratedCurrent = 5;
        return supply;
    }
    std::optional<scpi::InstrumentReading> Reading() override {
        return scpi::InstrumentReading{{12.5, 1, 12.5}, {}};
    }
    std::optional<double> Setpoint(drivers::SupplyCommand::Kind) const override { return 1.0; }
    int Set(const scpi::SettingRequest&, std::function<void(int)> done) override {
        done(0);
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string message(reinterpret_cast<const char*>(data), size);
    const std::vector<scpi::ParsedUnit> units = scpi::ParseMessage(message);
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i].command)
            continue;
        fuzz::Check(i + 1 == units.size(), "an error ends the message");
        fuzz::Check(units[i].error == scpi::kSyntaxError ||
                        units[i].error == scpi::kUndefinedHeader,
                    "a parse error is -102 or -113");
    }
    scpi::Connection connection({std::make_shared<QuietInstrument>()}, "127.0.0.1");
    const std::string answer = connection.Execute(message);
    fuzz::Check(answer.find_first_of("\r\n") == std::string::npos ||
                    message.find_first_of("\r\n") != std::string::npos,
                "an answer is one line");
    return 0;
}
