#pragma once
// Who may connect: addresses and CIDR blocks, IPv4 and IPv6, as config.ini's allow= lists them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace scpi {

struct AddressBlock {
    std::array<std::uint8_t, 16> bytes{}; // IPv4 in the first four
    bool v6 = false;
    int prefix = 32; // the leading bits that must match
};

// "192.168.1.0/24", "10.0.0.7", "::1", "fd00::/8"; empty for anything else.
std::optional<AddressBlock> BlockOf(std::string_view text);

// The loopback of both families: who may connect when allow= is not given.
std::vector<AddressBlock> LoopbackBlocks();

// Whether the peer ("127.0.0.1", "::1") lies in one of the blocks; never for a peer that is no
// address.
bool Allowed(const std::vector<AddressBlock>& blocks, std::string_view peer);

} // namespace scpi
