#pragma once

#include "audio/analysis/Scala.h"

#include <cstdint>
#include <vector>

namespace SPECTRO {

// The bin-to-tone assignment of an analysed frame: every bin goes to one of the
// scale's 140 tones (map[k] = the tone index of bin k) as a record the tone
// lists. Sizing allocates; assigning does not: the records and the tones' list
// nodes come from pools sized with the frame.
class ToneAssignment {
public:
    ToneAssignment() = default;
    ToneAssignment(const ToneAssignment&) = delete;
    ToneAssignment& operator=(const ToneAssignment&) = delete;

    // Room for bins entries (0 releases everything); the tones are emptied.
    void resize(int bins);
    // Assigns bins 0 to getSize() - 1 of a frame by their true frequencies;
    // does nothing when an array is missing.
    void assign(const float* magn, const float* freq, const float* phase);

    int getSize() const { return static_cast<int>(map.size()); }
    const std::int32_t* getMap() const { return map.empty() ? nullptr : map.data(); }
    Scala& getScale() { return scale; }

private:
    Scala scale;
    std::vector<std::int32_t> map;
    std::vector<SpectrumRecord> records;
};

} // namespace SPECTRO
