#pragma once

#include "platform/audio/AudioTypes.h"

#include <array>
#include <bit>
#include <cstdint>

// The notes a sequencer's render path has sent and not yet ended, one bit per
// channel and key, with the sustain pedal of each channel: while a channel's
// pedal is down its notes keep sounding after their note-offs, and lifting the
// pedal ends them. Render thread only; never allocates.
class AUMIDISequencerSoundingNotes {
public:
    // Follows one MIDI message that goes out.
    void track(const AUMIDIEvent& event) noexcept {
        const std::uint8_t status = event.data[0] & 0xF0;
        const std::uint8_t channel = event.data[0] & 0x0F;
        const std::uint8_t number = event.data[1] & 0x7F;
        const std::uint8_t value = event.data[2];
        if (status == 0xB0 && number == 64) {
            if (value == 0) {
                sustained &= std::uint16_t(~(1u << channel));
                keys[channel] = {};
            } else {
                sustained |= std::uint16_t(1u << channel);
            }
        } else if (status == 0x90 && value != 0) {
            keys[channel][number >> 6] |= bit(number);
        } else if ((status == 0x80 || status == 0x90) && (sustained & (1u << channel)) == 0) {
            keys[channel][number >> 6] &= ~bit(number);
        }
    }

    // Calls release(channel, key) for every sounding note of the channels in
    // `channels` (bit c for channel c), channel by channel, keys ascending, and
    // forgets those notes and pedals.
    template <class Release>
    void release(std::uint16_t channels, Release&& release) {
        for (std::uint8_t channel = 0; channel < 16; ++channel) {
            if ((channels & (1u << channel)) == 0)
                continue;
            for (std::uint8_t half = 0; half < 2; ++half) {
                for (std::uint64_t bits = keys[channel][half]; bits != 0; bits &= bits - 1)
                    release(channel, std::uint8_t(half * 64 + std::countr_zero(bits)));
            }
            keys[channel] = {};
            sustained &= std::uint16_t(~(1u << channel));
        }
    }

    bool empty() const noexcept {
        for (const auto& channel : keys)
            if ((channel[0] | channel[1]) != 0)
                return false;
        return true;
    }

private:
    static std::uint64_t bit(std::uint8_t key) noexcept { return std::uint64_t(1) << (key & 63); }

    std::array<std::array<std::uint64_t, 2>, 16> keys{};
    std::uint16_t sustained = 0;
};
