// Which device the Linux platform layer opens for a port number.

#include <filesystem>
#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

// Ports 1 to 32 map to ttyS0 to ttyS31, 33 to 64 to ttyUSB0 to ttyUSB31, and 65 to 96 to ttyACM0
// to ttyACM31, so port 64 is ttyUSB31. Zero, negatives and anything above 96 give an empty path.
TEST(PortDevicePath, FixedMapCoversThreeRangesOfThirtyTwo) {
    // The fresh directory has no ports folder, so only the fixed map decides.
    testsupport::TempDir dir;
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "/dev/ttyS0"},
        {32, "/dev/ttyS31"},
        {33, "/dev/ttyUSB0"},
        {64, "/dev/ttyUSB31"},
        {65, "/dev/ttyACM0"},
        {96, "/dev/ttyACM31"},
        {97, ""},
        {999, ""},
        {0, ""},
        {-1, ""},
        {1000, ""},
    };
    for (const auto& [number, path] : cases)
        EXPECT_EQ(platform::PortDevicePath(dir.Path(), number), path) << number;
}

TEST(PortDevicePath, PortsLinkOverridesEvenWhenDangling) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.Path() + "ports");
    std::filesystem::create_symlink("/dev/null", dir.Path() + "ports/com5");
    // A link whose target is missing still wins, as does one past 96.
    std::filesystem::create_symlink(dir.Path() + "missing", dir.Path() + "ports/com3");
    std::filesystem::create_symlink("/dev/null", dir.Path() + "ports/com500");

    EXPECT_EQ(platform::PortDevicePath(dir.Path(), 5), dir.Path() + "ports/com5");
    EXPECT_EQ(platform::PortDevicePath(dir.Path(), 3), dir.Path() + "ports/com3");
    EXPECT_EQ(platform::PortDevicePath(dir.Path(), 500), dir.Path() + "ports/com500");
    // Port 4 has no link, so it falls back to the fixed map.
    EXPECT_EQ(platform::PortDevicePath(dir.Path(), 4), "/dev/ttyS3");
}

} // namespace
