/*
 * Builds Modbus RTU requests: slave, function and address, then a count or value, all in
 * big-endian words, with the CRC appended low byte first. From a request alone it predicts how
 * long the reply will be, and ReplyFrameFor hands that length to the link. CheckReply reads the
 * request's bytes by position, so the request must be a frame built here. CheckReply tests the
 * reply in a fixed order: length, CRC, slave, exact length, exception, function, and then either
 * the registers or the echo.
 */
#include "drivers/Modbus.h"

#include "common/Text.h"

namespace modbus {

namespace {

// Slave, function with 0x80 set, exception code, and two CRC bytes.
constexpr std::size_t kExceptionBytes = 5;
// Slave, function, address word, value or count word, and two CRC bytes.
constexpr std::size_t kWriteReplyBytes = 8;
constexpr std::uint8_t kExceptionFlag = 0x80;
// Modbus ends a frame by 3.5 characters of silence; a USB serial adapter may hold received bytes
// for its latency time (16 ms by default), so a shorter pause could split one frame.
constexpr std::chrono::milliseconds kFramePause{20};

// Big-endian: 0x1234 appends 0x12 and then 0x34.
void AppendWord(std::string& frame, std::uint16_t word) {
    frame += char(word >> 8);
    frame += char(word & 0xFF);
}

std::uint16_t WordAt(const std::string& frame, std::size_t at) {
    return std::uint16_t(std::uint8_t(frame[at]) << 8 | std::uint8_t(frame[at + 1]));
}

// Low byte first, the reverse of the order used for register words.
std::string WithCrc(std::string frame) {
    const std::uint16_t crc = Crc16(frame);
    frame += char(crc & 0xFF);
    frame += char(crc >> 8);
    return frame;
}

std::string Header(std::uint8_t slave, std::uint8_t function, std::uint16_t address) {
    std::string frame{char(slave), char(function)};
    AppendWord(frame, address);
    return frame;
}

std::size_t ExpectedBytes(const std::string& request) {
    // Slave, function, byte count, two bytes per register, and two CRC bytes: reading 2 registers
    // expects 9 bytes. Any other request, including one shorter than 6 bytes, expects a write's 8.
    if (request.size() >= 6 && std::uint8_t(request[1]) == kReadHoldingRegisters)
        return 5 + 2 * std::size_t(WordAt(request, 4));
    return kWriteReplyBytes;
}

std::string Hex(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Example: 0x83 gives "83".
    return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

// The part of a good reply that must repeat the request: for a write, the register and the value
// or count.
bool EchoesRequest(const std::string& request, const std::string& reply) {
    // Compares bytes 2 to 5. CheckReply calls this only after the reply has been checked to be
    // exactly 8 bytes long.
    return reply.compare(2, 4, request, 2, 4) == 0;
}

Reply Fail(std::string error) {
    return Reply{{}, std::move(error)};
}

Reply Registers(const std::string& request, const std::string& reply) {
    const std::size_t count = WordAt(request, 4);
    // Example: a read of 2 registers needs a byte count of 4.
    if (std::uint8_t(reply[2]) != 2 * count)
        return Fail(Text(TextId::ModbusByteCountWrong,
                         {std::to_string(std::uint8_t(reply[2])), std::to_string(count)}));
    Reply good;
    for (std::size_t i = 0; i < count; ++i)
        good.registers.push_back(WordAt(reply, 3 + 2 * i));
    return good;
}

} // namespace

std::uint16_t Crc16(std::string_view bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const char byte : bytes) {
        crc ^= std::uint8_t(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

std::string ReadHoldingRequest(std::uint8_t slave, std::uint16_t first, std::uint16_t count) {
    std::string frame = Header(slave, kReadHoldingRegisters, first);
    AppendWord(frame, count);
    return WithCrc(std::move(frame));
}

std::string WriteSingleRequest(std::uint8_t slave, std::uint16_t address, std::uint16_t value) {
    std::string frame = Header(slave, kWriteSingleRegister, address);
    AppendWord(frame, value);
    return WithCrc(std::move(frame));
}

std::string WriteMultipleRequest(std::uint8_t slave, std::uint16_t first,
                                 const std::vector<std::uint16_t>& values) {
    std::string frame = Header(slave, kWriteMultipleRegisters, first);
    // Example: two values give a count word of 00 02, a byte count of 04 and four data bytes, so
    // 13 bytes in all with the CRC.
    AppendWord(frame, std::uint16_t(values.size()));
    frame += char(2 * values.size());
    for (const std::uint16_t value : values)
        AppendWord(frame, value);
    return WithCrc(std::move(frame));
}

ReplyFrame ReplyFrameFor(const std::string& request) {
    ReplyFrame frame;
    frame.bytes = ExpectedBytes(request);
    // The pause ends a reply that is shorter than expected, such as an exception reply.
    frame.quiet = kFramePause;
    return frame;
}

std::string ExceptionText(std::uint8_t code) {
    switch (code) {
    case 1:
        return Text(TextId::ModbusIllegalFunction);
    case 2:
        return Text(TextId::ModbusIllegalAddress);
    case 3:
        return Text(TextId::ModbusIllegalValue);
    case 4:
        return Text(TextId::ModbusDeviceFailure);
    case 5:
        return Text(TextId::ModbusAcknowledge);
    case 6:
        return Text(TextId::ModbusDeviceBusy);
    }
    // Any code above 6, or 0, gets the general text.
    return Text(TextId::ModbusUnknownException);
}

Reply CheckReply(const std::string& request, const std::string& reply) {
    const std::uint8_t function = std::uint8_t(request[1]);
    // Only a function byte that carries the request's function with 0x80 set marks an exception,
    // and that shrinks the expected length to 5.
    const bool exception =
        reply.size() >= 2 && std::uint8_t(reply[1]) == (function | kExceptionFlag);
    const std::size_t expected = exception ? kExceptionBytes : ExpectedBytes(request);
    // Checked first, so the CRC below always has at least 5 bytes to work on.
    if (reply.size() < expected)
        return Fail(Text(TextId::ModbusReplyShort,
                         {std::to_string(reply.size()), std::to_string(expected)}));
    // Checked before the slave and the length, so a spoiled byte is reported as a bad CRC rather
    // than as another slave.
    const std::uint16_t crc = Crc16(std::string_view(reply).substr(0, reply.size() - 2));
    if (std::uint8_t(reply[reply.size() - 2]) != (crc & 0xFF) ||
        std::uint8_t(reply.back()) != (crc >> 8))
        return Fail(Text(TextId::ModbusBadCrc));
    if (reply[0] != request[0])
        return Fail(Text(TextId::ModbusOtherSlave, {std::to_string(std::uint8_t(reply[0]))}));
    // A longer reply whose CRC still holds is rejected here.
    if (reply.size() != expected)
        return Fail(Text(TextId::ModbusReplyLength, {std::to_string(reply.size())}));
    if (exception)
        return Fail(Text(TextId::ModbusException, {std::to_string(std::uint8_t(reply[2])),
                                                   ExceptionText(std::uint8_t(reply[2]))}));
    if (std::uint8_t(reply[1]) != function)
        return Fail(Text(TextId::ModbusFunctionWrong, {Hex(std::uint8_t(reply[1]))}));
    if (function == kReadHoldingRegisters)
        return Registers(request, reply);
    if (!EchoesRequest(request, reply))
        return Fail(Text(TextId::ModbusNoEcho));
    return Reply{};
}

} // namespace modbus
