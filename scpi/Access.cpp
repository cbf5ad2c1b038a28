/*
 * Parses the allow= entries into address blocks and decides whether a peer's address lies in any
 * of them. BlockOf splits an optional "/prefix" off the text. AddressOf sends text containing a
 * colon to the IPv6 parser and anything else to the IPv4 one. Allowed parses the peer the same way
 * and tests it against each block with Contains, and blocks of the other family never match.
 */
#include "scpi/Access.h"

#include <charconv>

namespace scpi {

namespace {

// Accepts only a whole, nonempty run of digits in the base, with no sign, at most max: "255"
// passes for max 255, while "256", "+1" and "12a" fail.
std::optional<unsigned> NumberIn(std::string_view text, int base, unsigned max) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

// Empty pieces are kept: "1..2" gives "1", "", "2", and NumberIn then refuses the empty one.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos;
         start = at + 1)
        pieces.push_back(text.substr(start, at - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

std::optional<AddressBlock> V4Of(std::string_view text) {
    const std::vector<std::string_view> parts = Split(text, '.');
    if (parts.size() != 4)
        return std::nullopt;
    AddressBlock block;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<unsigned> part = NumberIn(parts[i], 10, 255);
        // The length check refuses zero-padded parts such as "0001", which NumberIn alone would
        // take as 1.
        if (!part || parts[i].size() > 3)
            return std::nullopt;
        block.bytes[i] = std::uint8_t(*part);
    }
    return block;
}

// Groups of hexadecimal digits, one "::" at most standing for the zeros left out.
std::optional<AddressBlock> V6Of(std::string_view text) {
    const std::size_t gap = text.find("::");
    const std::string_view head = gap == std::string_view::npos ? text : text.substr(0, gap);
    const std::string_view tail = gap == std::string_view::npos ? "" : text.substr(gap + 2);
    // groups[0] holds the groups before "::" and groups[1] those after it; either may be empty, as
    // in "::1".
    std::vector<unsigned> groups[2];
    for (int side = 0; side < 2; ++side) {
        const std::string_view part = side == 0 ? head : tail;
        if (part.empty())
            continue;
        for (const std::string_view group : Split(part, ':')) {
            const std::optional<unsigned> value = NumberIn(group, 16, 0xFFFF);
            if (!value || group.size() > 4)
                return std::nullopt;
            groups[side].push_back(*value);
        }
    }
    const std::size_t count = groups[0].size() + groups[1].size();
    // Without "::" all eight groups must be written; with it at least one is left out. A second
    // "::" leaves an empty group in the tail, which NumberIn refuses.
    if (gap == std::string_view::npos ? count != 8 : count > 7)
        return std::nullopt;
    AddressBlock block;
    block.v6 = true;
    block.prefix = 128;
    // For "fd00::1" the head {0xfd00} is padded with zeros to seven entries and the tail {1}
    // appended.
    std::vector<unsigned> all = groups[0];
    all.resize(8 - groups[1].size(), 0);
    all.insert(all.end(), groups[1].begin(), groups[1].end());
    for (std::size_t i = 0; i < 8; ++i) {
        block.bytes[2 * i] = std::uint8_t(all[i] >> 8);
        block.bytes[2 * i + 1] = std::uint8_t(all[i] & 0xFF);
    }
    return block;
}

std::optional<AddressBlock> AddressOf(std::string_view text) {
    if (text.find(':') != std::string_view::npos)
        return V6Of(text);
    return V4Of(text);
}

bool Contains(const AddressBlock& block, const AddressBlock& address) {
    if (block.v6 != address.v6)
        return false;
    for (int bit = 0; bit < block.prefix; ++bit) {
        const int mask = 0x80 >> (bit % 8);
        if ((block.bytes[bit / 8] & mask) != (address.bytes[bit / 8] & mask))
            return false;
    }
    return true;
}

} // namespace

std::optional<AddressBlock> BlockOf(std::string_view text) {
    const std::size_t slash = text.find('/');
    std::optional<AddressBlock> block = AddressOf(text.substr(0, slash));
    if (!block || slash == std::string_view::npos)
        return block;
    const std::optional<unsigned> prefix =
        NumberIn(text.substr(slash + 1), 10, block->v6 ? 128 : 32);
    if (!prefix)
        return std::nullopt;
    block->prefix = int(*prefix);
    return block;
}

std::vector<AddressBlock> LoopbackBlocks() {
    return {*BlockOf("127.0.0.0/8"), *BlockOf("::1")};
}

bool Allowed(const std::vector<AddressBlock>& blocks, std::string_view peer) {
    // The peer must be a bare address; a "/" in it fails the parse, and the peer is refused.
    const std::optional<AddressBlock> address = AddressOf(peer);
    if (!address)
        return false;
    for (const AddressBlock& block : blocks)
        if (Contains(block, *address))
            return true;
    return false;
}

} // namespace scpi
