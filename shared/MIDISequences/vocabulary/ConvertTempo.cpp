/*
 * Each step is written once, and the two byte/BPM composites chain these steps.
 */
#include "shared/MIDISequences/vocabulary/ConvertTempo.h"

#include <algorithm>
#include <cmath>

double ConvertTempo::numberToTempo(std::uint32_t number) {
    if (number == 0)
        number = defaultNumber;
    return microsecondsPerMinute / number;
}

std::uint32_t ConvertTempo::tempoToNumber(double tempo) {
    if (!std::isfinite(tempo) || tempo <= 0.0)
        return defaultNumber;
    // The clamp runs on the double, before the cast: 0.001 BPM gives 60000000000, which does not
    // fit 32 bits, and casting such a value is undefined.
    const double number = std::clamp(microsecondsPerMinute / tempo, double(fastestNumber), double(slowestNumber));
    // The cast cuts the fraction off: 130 BPM gives 461538.46, stored as 461538, which reads back
    // slightly above 130.
    return static_cast<std::uint32_t>(number);
}

std::uint32_t ConvertTempo::bytesToNumber(std::span<const std::uint8_t> bytes) {
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < 3; ++i)
        number = (number << 8) | (i < bytes.size() ? bytes[i] : 0u);
    return number;
}

std::array<std::uint8_t, 3> ConvertTempo::numberToBytes(std::uint32_t number) {
    number = std::min<std::uint32_t>(number, 0xFFFFFF);
    return {static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 8),
            static_cast<std::uint8_t>(number)};
}

double ConvertTempo::bytesToTempo(std::span<const std::uint8_t> bytes) { return numberToTempo(bytesToNumber(bytes)); }

std::array<std::uint8_t, 3> ConvertTempo::tempoToBytes(double tempo) { return numberToBytes(tempoToNumber(tempo)); }
