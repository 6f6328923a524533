#pragma once

#include <cstdint>
#include <vector>

namespace SPECTRO {

// Moves the partials of an analysed frame to new frequencies with every bin's
// phase locked to the peak it belongs to. Each peak of the magnitude spectrum
// owns the bins out to the lowest bins between it and its neighbouring peaks;
// the region moves as a whole, by the whole number of bins nearest the move,
// and turns by one rotation. Its bins so keep the phase differences the
// analysis window gave them, and a moved sine is resynthesised as one sine
// rather than as bins each running a phase of its own. A region's rotation
// grows every frame by the phase the move adds over one hop and is carried to
// the next frame in the bin where its peak landed; at a factor of 1 a frame
// passes unchanged but for its DC bin, which is dropped.
//
// setSize() allocates and belongs to set-up time; move() does not allocate.
class PeakShifter {
public:
    struct Frame {
        float* bins;              // the frame's transform, interleaved; bins 0 to size / 2 are rebuilt
        const float* frequencies; // the true frequency of bins 0 to size / 2, Hz
        int size;                 // N
        int hop;
        float samplerate;
    };

    // Room for frames of n samples; the rotations start at 0.
    void setSize(int n);

    // factorAt(k) is the factor for the peak in bin k; a factor of 0 or less, or
    // a moved peak above maxHz, silences the peak's region. Nothing happens to a
    // frame of another size than set.
    template <typename FactorAt>
    void move(const Frame& frame, float maxHz, FactorAt factorAt)
    {
        if (!findRegions(frame))
            return;
        for (int p = 0; p < peakCount; ++p)
            moveRegion(frame, p, factorAt(peaks[static_cast<std::size_t>(p)]), maxHz);
        finish(frame);
    }

private:
    bool findRegions(const Frame& frame);
    void moveRegion(const Frame& frame, int p, float factor, float maxHz);
    void finish(const Frame& frame);

    int half = 0;
    int peakCount = 0;
    std::vector<std::int32_t> peaks;      // ascending
    std::vector<std::int32_t> regionEnds; // the last bin of each peak's region
    std::vector<float> power;             // of each analysed bin
    std::vector<float> moved;             // the moved bins, interleaved
    std::vector<float> rotation;          // per bin, as the last frame turned it
    std::vector<float> nextRotation;      // per bin, as this frame turns it
    std::vector<float> loudest;           // per bin, the power of the loudest bin moved there
};

} // namespace SPECTRO
