#pragma once

// Not part of the limiter's interface: which stereo loop a PeakLimiterUnit runs,
// for the tests and benchmarks that hold each loop to the same samples.
class PeakLimiterUnit;

namespace peak_limiter {

// The widest instructions this processor has (AVX2 on x86-64 where present), or
// the portable ones every build runs and the only ones elsewhere.
enum class StereoLoop { widest, portable };

// Any thread; takes effect from the next render call.
void setStereoLoop(PeakLimiterUnit& unit, StereoLoop loop);

} // namespace peak_limiter
