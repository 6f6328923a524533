#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The system's two console helpers. Both copy the text and print it, followed by
// a line feed, later on the main queue; lines keep the order of the calls. On a
// render thread the text travels through the preallocated render message queue
// instead, so the caller never allocates, locks or waits.
void debugprint(std::string_view text);
void safeprint(std::string_view text);

// The bytes of a payload (a meta, a system-exclusive message, a user event) as
// one console line shows them: all of them while there are at most
// kShownPayloadBytes, in the form `show` gives them; past that the first of them
// and the true count after them, "… (1000000 bytes)", so that a line stays
// short whatever the payload's size.
inline constexpr std::size_t kShownPayloadBytes = 64;
using PayloadForm = std::string (*)(std::span<const std::uint8_t> bytes);
std::string shownPayload(std::span<const std::uint8_t> bytes, PayloadForm show);
// Bytes in decimal: "[72, 105]".
std::string decimalBytes(std::span<const std::uint8_t> bytes);
