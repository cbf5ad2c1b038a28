#pragma once
// The window against a simulated supply on a pseudo-terminal, registered as a COM port.

#include <memory>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "support/posix/Process.h"

class SimWindowTest : public WindowTest {
protected:
    void TearDown() override;

    // Registers a psu-sim as COM<port> and preselects it.
    void StartSim(int port, const std::vector<std::string>& options = {});
    void LinkPort(int port, const std::string& device);
    std::string Transcript() const;

    std::unique_ptr<testsupport::SimProcess> sim;
    std::string transcriptPath = dir.Path() + "transcript.txt";
};
