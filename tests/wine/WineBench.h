#pragma once
// The bench the whole-program tests run, as with-sims.sh serves it: config.ini's supply of the
// program's own family on the answering port ("dut"), then in bench.ini a KA supply on its port
// ("heater"), an SCPI supply on the loopback ("lab") and the silent supply ("silent").

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

struct WineBench {
    std::string ownPort, kaPort, lanAddress, silentPort;

    // config.ini's [com Info] and [supply]; further sections may follow.
    std::string Settings() const {
        return "[com Info]\r\ncom=" + ownPort + "\r\nbaut=115200\r\n[supply]\r\nname=dut\r\n";
    }
    std::string BenchFile() const {
        return "[supply 2]\r\nname=heater\r\nport=" + kaPort +
               "\r\nbaud=9600\r\ndriver=ka\r\n[supply 3]\r\nname=lab\r\naddress=" + lanAddress +
               "\r\ndriver=scpi\r\n[supply 4]\r\nname=silent\r\nport=" + silentPort +
               "\r\nbaud=115200\r\n";
    }
};

// The supplies that answer, in the bench's order.
inline const char* const kAnsweringBenchSupplies[] = {"dut", "heater", "lab"};

// Nothing when the test does not run through with-sims.sh.
inline std::optional<WineBench> BenchOfTheDriverScript() {
    const char* own = std::getenv("PSU_WINE_ANSWERING");
    const char* ka = std::getenv("PSU_WINE_KA");
    const char* lan = std::getenv("PSU_WINE_SCPI_TCP");
    const char* silent = std::getenv("PSU_WINE_SILENT");
    if (!own || !ka || !lan || !silent)
        return std::nullopt;
    return WineBench{own, ka, lan, silent};
}

} // namespace testsupport
