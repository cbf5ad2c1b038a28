#pragma once
// Modbus RTU as a master speaks it: requests for the holding registers (function codes 03, 06 and
// 16) with their CRC-16, and the check of a slave's reply against the request it answers. The
// frame is ours because the serial layer owns the port (see docs/SUPPLIES.md).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ReplyFrame.h"

namespace modbus {

constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr std::uint8_t kWriteSingleRegister = 0x06;
constexpr std::uint8_t kWriteMultipleRegisters = 0x10;
// The most registers one read may ask for.
constexpr std::uint16_t kMaxReadCount = 125;

// CRC-16 of the frame's bytes (polynomial 0xA001 reflected, initial 0xFFFF); sent low byte first.
std::uint16_t Crc16(std::string_view bytes);

std::string ReadHoldingRequest(std::uint8_t slave, std::uint16_t first, std::uint16_t count);
std::string WriteSingleRequest(std::uint8_t slave, std::uint16_t address, std::uint16_t value);
std::string WriteMultipleRequest(std::uint8_t slave, std::uint16_t first,
                                 const std::vector<std::uint16_t>& values);

// How the reply to a request ends: at the length the request calls for, or, for an exception
// reply (5 bytes) and a reply cut short, at a pause on the line.
ReplyFrame ReplyFrameFor(const std::string& request);

// A reply checked against its request: the registers read (none for a write), or why it cannot
// be used.
struct Reply {
    std::vector<std::uint16_t> registers;
    std::string error; // empty when the reply is good
    bool Good() const { return error.empty(); }
};
Reply CheckReply(const std::string& request, const std::string& reply);

// What an exception code means, as the operator reads it.
std::string ExceptionText(std::uint8_t code);

} // namespace modbus
