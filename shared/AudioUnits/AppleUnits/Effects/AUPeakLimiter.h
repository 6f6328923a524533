#pragma once

// The effect's optional output stage: one instance of the platform's peak
// limiter ('aufx' 'lmtr' 'appl'), whose audio unit the flanger's audio unit
// drives directly (bus formats, render resources, maximum frames, render block).
// This class only creates it, sets its attack time, decay time and pre-gain
// (clamped to the limiter's ranges) and prints its diagnostics once.
//
// Main-thread object: nothing here runs on the render thread; only the wrapped
// unit's render block does.

#include "platform/audio/AUAudioUnit.h"
#include "platform/audio/AVAudioEngine.h"
#include "platform/audio/AVAudioNode.h"

#include <memory>
#include <string_view>

class AUPeakLimiter {
public:
    static constexpr AudioComponentDescription kPeakLimiterDescription{
        kAudioUnitType_Effect, kAudioUnitSubType_PeakLimiter, kAudioUnitManufacturer_System, 0, 0};

    // Ranges of the limiter's parameters 0 (attack, s), 1 (decay, s), 2 (pre-gain, dB).
    static constexpr double kAttackTimeMinimum = 0.001, kAttackTimeMaximum = 0.03;
    static constexpr double kDecayTimeMinimum = 0.001, kDecayTimeMaximum = 0.06;
    static constexpr double kPreGainMinimum = -40.0, kPreGainMaximum = 40.0;

    AUPeakLimiter();
    // Instantiates another component in the limiter's place (for a component the
    // registry lacks, the stage has no unit and says so).
    explicit AUPeakLimiter(const AudioComponentDescription& description);
    AUPeakLimiter(const AUPeakLimiter&) = delete;
    AUPeakLimiter& operator=(const AUPeakLimiter&) = delete;

    // The limiter's audio unit; null when it could not be made.
    std::shared_ptr<AUAudioUnit> auAudioUnit() const;
    // The effect node holding the limiter.
    std::shared_ptr<AVAudioUnitEffect> internalEffect;

    // Each setter clamps the value to the parameter's range, stores it and sends
    // it to the limiter; a non-finite value is refused and changes nothing.
    double attackTime() const { return attackTime_; }
    void setAttackTime(double seconds);
    double decayTime() const { return decayTime_; }
    void setDecayTime(double seconds);
    double preGain() const { return preGain_; }
    void setPreGain(double decibels);

    // Attaches the effect node to a temporary engine, prints the diagnostics and
    // detaches it again; the bus is not used. The engine is kept.
    void run(const std::shared_ptr<AUAudioUnitBus>& bus);
    const std::shared_ptr<AVAudioEngine>& engine() const { return engine_; }

    void nodeDiagnostics();
    void unitDiagnostics(AUAudioUnit& unit);
    void busDiagnostics(const AUAudioUnitBus& bus, NSInteger index);

private:
    void create();
    void initialize();
    AudioUnit internalAU() const;
    void send(AudioUnitParameterID parameter, double value) const;
    // The dumps' print function: queued to the main thread as one console line.
    static void safeprint(std::string_view text);

    AudioComponentDescription cd;
    std::shared_ptr<AVAudioEngine> engine_;
    double attackTime_ = 0.012;
    double decayTime_ = 0.024;
    double preGain_ = 0.0;
};
