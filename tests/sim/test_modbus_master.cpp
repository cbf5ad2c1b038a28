// psu-sim's Modbus-RTU register family as a master that none of us wrote understands it:
// libmodbus on the simulator's pseudo-terminal reads the model, sets a target and reads it back,
// switches the output, reads a measurement and meets an exception.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <modbus/modbus.h>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/posix/Process.h"

namespace {

// Registers of the family, as its maker's document numbers them.
constexpr int kVoltageSet = 0x00;
constexpr int kVoltageOut = 0x02;
constexpr int kOnOff = 0x09;
constexpr int kModel = 0x0B;
constexpr int kRecall = 0x23;

struct CloseMaster {
    void operator()(modbus_t* master) const {
        modbus_close(master);
        modbus_free(master);
    }
};
using Master = std::unique_ptr<modbus_t, CloseMaster>;

class ModbusMaster : public ::testing::Test {
protected:
    void SetUp() override {
        master.reset(modbus_new_rtu((dir.Path() + "ports/com46").c_str(), 9600, 'N', 8, 1));
        ASSERT_TRUE(master);
        ASSERT_EQ(modbus_set_slave(master.get(), 1), 0);
        ASSERT_EQ(modbus_connect(master.get()), 0) << modbus_strerror(errno);
    }

    // The registers from first on; empty (the test fails) when the read fails.
    std::vector<std::uint16_t> Read(int first, int count) {
        std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
        const int read = modbus_read_registers(master.get(), first, count, values.data());
        EXPECT_EQ(read, count) << modbus_strerror(errno);
        return read == count ? values : std::vector<std::uint16_t>{};
    }

    void Write(int address, std::uint16_t value) {
        EXPECT_EQ(modbus_write_register(master.get(), address, value), 1) << modbus_strerror(errno);
    }

    testsupport::TempDir dir;
    // A DPS5005 without noise into 10 Ω.
    testsupport::SimProcess sim{
        dir.Path(), 46, {"--family", "dps", "--model", "5005", "--noise", "0"}};
    Master master;
};

TEST_F(ModbusMaster, ReadsSetsSwitchesAndMeasuresTheSimulatedSupply) {
    EXPECT_EQ(Read(kModel, 1), std::vector<std::uint16_t>{5005});

    // 7.25 V in hundredths, and 0.5 A in thousandths written with function 16.
    Write(kVoltageSet, 725);
    const std::uint16_t limits[] = {725, 500};
    EXPECT_EQ(modbus_write_registers(master.get(), kVoltageSet, 2, limits), 2)
        << modbus_strerror(errno);
    EXPECT_EQ(Read(kVoltageSet, 2), (std::vector<std::uint16_t>{725, 500}));

    EXPECT_EQ(Read(kOnOff, 1), std::vector<std::uint16_t>{0});
    Write(kOnOff, 1);
    EXPECT_EQ(Read(kOnOff, 1), std::vector<std::uint16_t>{1});
    // 0.5 A into 10 Ω holds the output at 5 V: UOUT, IOUT, POWER, and constant current.
    EXPECT_EQ(Read(kVoltageOut, 3), (std::vector<std::uint16_t>{500, 500, 250}));
    EXPECT_EQ(Read(0x08, 1), std::vector<std::uint16_t>{1});

    // Memory 3 holds 24 V and 3 A.
    Write(kRecall, 3);
    EXPECT_EQ(Read(kVoltageSet, 2), (std::vector<std::uint16_t>{2400, 3000}));
}

TEST_F(ModbusMaster, MeetsTheSupplysExceptions) {
    // 60 V is beyond a 50 V model: illegal data value.
    EXPECT_EQ(modbus_write_register(master.get(), kVoltageSet, 6000), -1);
    EXPECT_EQ(errno, EMBXILVAL);
    // A measurement cannot be written: illegal data address.
    EXPECT_EQ(modbus_write_register(master.get(), kVoltageOut, 1), -1);
    EXPECT_EQ(errno, EMBXILADD);
    std::uint16_t beyond[2];
    EXPECT_EQ(modbus_read_registers(master.get(), 0xEF, 2, beyond), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // The supply still answers.
    EXPECT_EQ(Read(kModel, 1), std::vector<std::uint16_t>{5005});
}

} // namespace
