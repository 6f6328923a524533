#pragma once

#include <algorithm>
#include <cmath>

// Tells from the times of a stream's pulls whether its device ran dry, for sound
// servers that never say so. Such a stream blocks until its device has room, so
// after each pull it holds what was pulled, up to what it may hold, and the device
// takes from that at its rate: a pull that finds it used up (by more than the
// slack, half a period of a server's requests) came too late, and the device
// played silence.
// A device's clock may run a little slow: the device is taken to play no faster
// than that, so that the estimate never drifts into a run dry that was none.
class UnderrunDetector {
public:
    UnderrunDetector(double sampleRate, double heldFrames, double slackFrames)
        : sampleRate_(sampleRate * (1.0 - kClockTolerance)), heldFrames_(heldFrames), slackFrames_(slackFrames) {}

    // At each pull, before it renders; `seconds` on a monotonic clock.
    bool ranDryBefore(double seconds, double frames) {
        bool ranDry = false;
        if (started_) {
            queued_ -= (seconds - lastSeconds_) * sampleRate_;
            ranDry = queued_ < -slackFrames_;
            // After an underrun the device starts again from what comes next.
            queued_ = std::max(queued_, 0.0);
        }
        started_ = true;
        lastSeconds_ = seconds;
        // Never more than it may hold: a device slower than its nominal rate paces the pulls.
        queued_ = std::min(queued_ + frames, heldFrames_);
        return ranDry;
    }
    // When what the stream holds after the last pull will have been played.
    double playedOutAt() const { return lastSeconds_ + queued_ / sampleRate_; }

private:
    static constexpr double kClockTolerance = 0.005;

    double sampleRate_;
    double heldFrames_;
    double slackFrames_;
    double queued_ = 0.0;
    double lastSeconds_ = 0.0;
    bool started_ = false;
};
