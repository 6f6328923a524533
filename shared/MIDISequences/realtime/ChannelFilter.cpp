/*
 * Keeps the enabled channels as a 16-bit mask that each operation replaces or changes by one bit.
 * The mask starts at 0, so nothing passes until finishCreation() has called reset().
 */
#include "shared/MIDISequences/realtime/ChannelFilter.h"

namespace {

constexpr std::uint16_t bit(std::uint8_t channel) {
    return std::uint16_t(1u << channel);
}

} // namespace

std::shared_ptr<ChannelFilter> ChannelFilter::create() {
    return finishCreation(std::shared_ptr<ChannelFilter>(new ChannelFilter()));
}

void ChannelFilter::reset() {
    channels = ALLCHANNELS;
}

// The range test comes first, so bit() sees 0 to 15 only. After reset() and mute(3) the mask is
// 0xFFF7, and only channel 3 is filtered.
bool ChannelFilter::filters(std::uint8_t channel) const {
    return channel > 15 || (channels & bit(channel)) == 0;
}

void ChannelFilter::solo(std::uint8_t channel) {
    if (channel <= 15) {
        channels = bit(channel);
    }
}

void ChannelFilter::mute(std::uint8_t channel) {
    if (channel <= 15) {
        channels = std::uint16_t(channels & ~bit(channel));
    }
}

void ChannelFilter::unmute(std::uint8_t channel) {
    if (channel <= 15) {
        channels = std::uint16_t(channels | bit(channel));
    }
}

// Channels only: a subclass's reset() may restore more than the channel set.
void ChannelFilter::unmuteAll() {
    channels = ALLCHANNELS;
}

void ChannelFilter::muteAll() {
    channels = 0;
}
