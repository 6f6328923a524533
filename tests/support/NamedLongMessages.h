#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace test_support {

// MIDI messages over three bytes that name themselves, so that a test can tell
// which of many a store kept and that each came whole: system exclusive, the
// id (below 2^14) in two data bytes, bytes that follow from the id, the end byte.
inline std::vector<std::uint8_t> namedLongMessage(std::size_t id, std::size_t length) {
    std::vector<std::uint8_t> bytes(length, 0);
    bytes[0] = 0xF0;
    bytes[1] = std::uint8_t(id >> 7 & 0x7F);
    bytes[2] = std::uint8_t(id & 0x7F);
    for (std::size_t i = 3; i + 1 < length; ++i)
        bytes[i] = std::uint8_t((id * 7 + i) & 0x7F);
    bytes[length - 1] = 0xF7;
    return bytes;
}

// The id of a message namedLongMessage() made, when `data` holds all of it
// unchanged; none otherwise.
inline std::optional<std::size_t> namedLongMessageId(const std::uint8_t* data, std::size_t length) {
    if (length < 4)
        return std::nullopt;
    const std::size_t id = std::size_t(data[1]) << 7 | data[2];
    if (namedLongMessage(id, length) != std::vector<std::uint8_t>(data, data + length))
        return std::nullopt;
    return id;
}

// A length for each id that walks every length over three bytes up to `longest`.
constexpr std::size_t walkedLength(std::size_t id, std::size_t longest) { return 4 + id % (longest - 3); }

} // namespace test_support
