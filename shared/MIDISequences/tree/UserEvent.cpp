#include "shared/MIDISequences/tree/UserEvent.h"

#include "shared/Common/PrintHelpers.h"

#include "platform/foundation/Console.h"

#include <cstdio>
#include <span>

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0 when there is none
// (overlong forms, surrogates and code points past U+10FFFF are not well formed).
std::size_t utf8SequenceLength(std::span<const std::uint8_t> bytes, std::size_t at) {
    const std::uint8_t lead = bytes[at];
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > bytes.size() || bytes[at + 1] < low || bytes[at + 1] > high)
        return 0;
    for (std::size_t next = at + 2; next < at + length; ++next)
        if (bytes[next] < 0x80 || bytes[next] > 0xBF)
            return 0;
    return length;
}

// Each byte as "%2X" and a blank.
std::string hexOf(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const auto byte : bytes) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%2X", static_cast<unsigned>(byte));
        out += buffer;
        out += ' ';
    }
    return out;
}

// Valid UTF-8 as it is, any other byte as ISO 8859-1.
std::string textOf(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        if (const auto length = utf8SequenceLength(bytes, at)) {
            out.append(reinterpret_cast<const char*>(bytes.data() + at), length);
            at += length;
            continue;
        }
        const std::uint8_t byte = bytes[at++];  // ISO 8859-1: the byte is the code point
        out += static_cast<char>(0xC0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3F));
    }
    return out;
}

// The text of a file (a track's name, a lyric) as one console line shows it:
// quoted, so that neither a line feed nor a quote in it ends the line's own.
std::string quotedTextOf(std::span<const std::uint8_t> bytes) { return platform::Console::quoted(textOf(bytes), '\''); }

} // namespace

std::string UserEvent::toHex() const { return hexOf(data); }

std::string UserEvent::toText() const { return textOf(data); }

void UserEvent::setData(std::uint32_t /*len*/, const std::vector<std::uint8_t>& dat) {
    if (&dat == &data) {  // appending a list to itself
        const auto copy = dat;
        data.insert(data.end(), copy.begin(), copy.end());
    } else {
        data.insert(data.end(), dat.begin(), dat.end());
    }
    length = static_cast<std::uint32_t>(data.size());
}

void UserEvent::dumpPayload() const {
    safeprint("\t\tdata: " + shownPayload(data, decimalBytes) + ".");
    safeprint("\t\thexadecimal: " + shownPayload(data, hexOf) + ".");
}

void UserEvent::dumpout() const {
    EventNode::dumpout();
    safeprint("\t\tlength: " + std::to_string(length) + ".");
    dumpPayload();
    safeprint("\t\tverbose: " + shownPayload(data, quotedTextOf) + ".");
}
