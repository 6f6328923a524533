/*
 * Holds either a host-clock time or a sample position with its rate, and a validity flag for each.
 * The constructor chosen decides which flag is set; the other half keeps its zero defaults.
 */
#pragma once

#include "platform/audio/AudioTypes.h"

#include <string>

// A moment on the host clock and/or the sample timeline.
class AVAudioTime {
public:
    explicit AVAudioTime(UInt64 hostTime) : hostTime_(hostTime), hostTimeValid_(true) {}
    AVAudioTime(AUEventSampleTime sampleTime, double sampleRate)
        : sampleTime_(sampleTime), sampleRate_(sampleRate), sampleTimeValid_(true) {}

    // An unset time reads as 0, which is also a possible time, so check the validity flag before
    // using the value.
    UInt64 hostTime() const { return hostTime_; }
    AUEventSampleTime sampleTime() const { return sampleTime_; }
    double sampleRate() const { return sampleRate_; }
    bool isHostTimeValid() const { return hostTimeValid_; }
    bool isSampleTimeValid() const { return sampleTimeValid_; }

    // "<AVAudioTime: host time 0, sample time invalid>"
    std::string description() const {
        // std::to_string gives a double six decimals: AVAudioTime(480, 48000) reads "<AVAudioTime:
        // host time invalid, sample time 480 at 48000.000000 Hz>".
        return "<AVAudioTime: host time " + (hostTimeValid_ ? std::to_string(hostTime_) : std::string("invalid")) +
               ", sample time " +
               (sampleTimeValid_ ? std::to_string(sampleTime_) + " at " + std::to_string(sampleRate_) + " Hz"
                                 : std::string("invalid")) +
               ">";
    }

private:
    UInt64 hostTime_ = 0;
    AUEventSampleTime sampleTime_ = 0;
    double sampleRate_ = 0.0;
    bool hostTimeValid_ = false;
    bool sampleTimeValid_ = false;
};
