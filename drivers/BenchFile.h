#pragma once
// Placeholder until the bench file lands: the interface only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/SettingsRefusal.h"
#include "drivers/SupplySettings.h"

struct BenchSupply {
    std::string name;
    std::string portName;
    int32_t baudRate = 9600;
    SupplySettings settings;
    int line = 0;
};
struct BenchRead {
    std::vector<BenchSupply> supplies;
    std::vector<SettingsRefusal> refusals;
};
BenchRead LoadBench(const std::string& firstName);
std::string FirstSupplyName(const SupplySettings& settings, const std::string& comPortName);
