#include "SimWindowFixture.h"

#include <filesystem>

void SimWindowTest::TearDown() {
    // The window and its worker go before the supply they talk to.
    WindowTest::TearDown();
    sim.reset();
}

void SimWindowTest::StartSim(int port, const std::vector<std::string>& options) {
    // A fixed seed: a supply started again is the same supply (its serial number follows it).
    std::vector<std::string> all = {"--noise", "0", "--seed", "1", "--transcript", transcriptPath};
    all.insert(all.end(), options.begin(), options.end());
    sim = std::make_unique<testsupport::SimProcess>(dir.Path(), port, all);
    ComPortName = sim->PortName();
}

void SimWindowTest::LinkPort(int port, const std::string& device) {
    std::filesystem::create_directories(dir.Path() + "ports");
    std::filesystem::create_symlink(device, dir.Path() + "ports/com" + std::to_string(port));
}

std::string SimWindowTest::Transcript() const {
    return testsupport::ReadFile(transcriptPath);
}
