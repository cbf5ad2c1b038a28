#include "drivers/BenchFile.h"
// UNMERGED stub
BenchRead LoadBench(const std::string&) { return {}; }
std::string FirstSupplyName(const SupplySettings&, const std::string& comPortName) { return comPortName; }
