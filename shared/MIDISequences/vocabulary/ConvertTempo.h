#pragma once

#include <array>
#include <cstdint>
#include <span>

// Tempo in beats per minute <-> microseconds per quarter note <-> the three
// Set Tempo payload bytes (high byte first). 120 BPM = 500000 = 07 A1 20.
// The composites go through the single steps, so a subclass changing a step
// changes them too. Out-of-range input never wraps into a wrong tempo:
//   - a tempo that is not finite or not above 0 gives 500000 (120 BPM);
//   - tempi give numbers within 1 (the fastest) ... 0xFFFFFF (the slowest tempo
//     the payload can hold), never 0; bytes saturate at 0xFFFFFF instead of
//     losing their high bits;
//   - missing payload bytes count 0; the number 0 reads as 120 BPM.
class ConvertTempo {
public:
    static constexpr double microsecondsPerMinute = 60'000'000.0;
    static constexpr std::uint32_t defaultNumber = 500'000;
    static constexpr std::uint32_t fastestNumber = 1;
    static constexpr std::uint32_t slowestNumber = 0xFFFFFF;

    virtual ~ConvertTempo() = default;

    virtual double numberToTempo(std::uint32_t number);
    virtual std::uint32_t tempoToNumber(double tempo);
    virtual std::uint32_t bytesToNumber(std::span<const std::uint8_t> bytes);
    virtual std::array<std::uint8_t, 3> numberToBytes(std::uint32_t number);
    virtual double bytesToTempo(std::span<const std::uint8_t> bytes);
    virtual std::array<std::uint8_t, 3> tempoToBytes(double tempo);
};
