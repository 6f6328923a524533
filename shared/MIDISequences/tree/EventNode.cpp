/*
 * Prints event nodes as indented text lines and derives their status byte. The base dump calls
 * getStausByte, so it shows the mask and channel both apart and combined.
 */
#include "shared/MIDISequences/tree/EventNode.h"

#include "shared/Common/NumberText.h"
#include "shared/Common/PrintHelpers.h"
#include "shared/MIDISequences/tree/NodeDescription.h"
#include "shared/MIDISequences/tree/PatternNode.h"
#include "shared/MIDISequences/tree/TrackNode.h"

#include <cstdio>

std::string EventNode::toHex(std::uint8_t value) {
    // The longest result, "0xFF", takes five bytes with its terminator.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%2X", static_cast<unsigned>(value));
    return buffer;
}

void EventNode::dumpout() const {
    safeprint("\t\tpattern: " + optionalDescription(pattern) + ".");
    safeprint("\t\ttrack: " + optionalDescription(track) + ".");
    safeprint("\t\tuid: " + std::to_string(uid) + ".");
    safeprint("\t\tstatus mask: " + std::to_string(statusMask) + ".");
    safeprint("\t\tstatus byte: " + std::to_string(getStausByte()) + ".");
    safeprint("\t\tposition: " + text(position) + ".");
    safeprint("\t\tchannel: " + std::to_string(channel) + ".");
}

std::uint8_t EventNode::getStausByte() const {
    const bool channelVoice = statusMask >= 0x80 && statusMask < 0xF0;
    // Masking keeps the channel out of the kind's high nibble: 0x90 with channel 0x12 gives 0x92,
    // where a plain sum would give 0xA2.
    if (channelVoice)
        return static_cast<std::uint8_t>(statusMask | (channel & 0x0F));
    return static_cast<std::uint8_t>(statusMask + channel);
}

void TempoEvent::dumpout() const {
    EventNode::dumpout();
    safeprint("\t\tvalue: " + text(value) + ".");
}
