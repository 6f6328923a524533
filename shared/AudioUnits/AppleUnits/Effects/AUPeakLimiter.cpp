/*
 * Wraps one peak limiter node and keeps three settings in step with it. The constructor makes the
 * node and sends the stored settings; after that each setter checks, clamps, stores and sends one
 * value. Parameters reach the unit through internalAU(), which is null without a node or unit; the
 * object then merely holds its values. run() attaches the node to a new engine for as long as its
 * diagnostics are printed.
 */
#include "shared/AudioUnits/AppleUnits/Effects/AUPeakLimiter.h"

#include "shared/AudioUnits/AudioUnitDiagnostics.h"
#include "shared/Common/PrintHelpers.h"
#include "platform/audio/PeakLimiterUnit.h"
#include "platform/foundation/Console.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr const char* kNotInitialized = "ERROR: Unit (peak limiter) not initialized.";

} // namespace

AUPeakLimiter::AUPeakLimiter() : AUPeakLimiter(kPeakLimiterDescription) {}

// create() comes first, since initialize() sends to the unit it makes. The fields already hold the
// header's defaults, so the limiter starts with 0.012 s, 0.024 s and 0 dB.
AUPeakLimiter::AUPeakLimiter(const AudioComponentDescription& description) : cd(description) {
    create();
    initialize();
}

void AUPeakLimiter::create() { internalEffect = std::make_shared<AVAudioUnitEffect>(cd); }

void AUPeakLimiter::initialize() {
    if (!internalAU()) {
        platform::Console::writeLine(kNotInitialized);
        return;
    }
    send(PeakLimiterUnit::kAttackTime, attackTime_);
    send(PeakLimiterUnit::kDecayTime, decayTime_);
    send(PeakLimiterUnit::kPreGain, preGain_);
    platform::Console::writeLine("System Peak Limiter AudioUnit created and initialized.");
}

std::shared_ptr<AUAudioUnit> AUPeakLimiter::auAudioUnit() const {
    return internalEffect ? internalEffect->auAudioUnit() : nullptr;
}

AudioUnit AUPeakLimiter::internalAU() const { return internalEffect ? internalEffect->audioUnit() : nullptr; }

void AUPeakLimiter::send(AudioUnitParameterID parameter, double value) const {
    // Without a unit the value is dropped here and lives on only in its field, where the getter
    // still finds it.
    if (AudioUnit unit = internalAU())
        AudioUnitSetParameter(unit, parameter, kAudioUnitScope_Global, 0, static_cast<AudioUnitParameterValue>(value),
                              0);
}

void AUPeakLimiter::setAttackTime(double seconds) {
    // Checked before the clamp, which would let a NaN through and turn an infinity into an end of
    // the range. A finite 0.5 becomes 0.03.
    if (!std::isfinite(seconds))
        return;
    attackTime_ = std::clamp(seconds, kAttackTimeMinimum, kAttackTimeMaximum);
    send(PeakLimiterUnit::kAttackTime, attackTime_);
}

void AUPeakLimiter::setDecayTime(double seconds) {
    if (!std::isfinite(seconds))
        return;
    decayTime_ = std::clamp(seconds, kDecayTimeMinimum, kDecayTimeMaximum);
    send(PeakLimiterUnit::kDecayTime, decayTime_);
}

void AUPeakLimiter::setPreGain(double decibels) {
    if (!std::isfinite(decibels))
        return;
    preGain_ = std::clamp(decibels, kPreGainMinimum, kPreGainMaximum);
    send(PeakLimiterUnit::kPreGain, preGain_);
}

void AUPeakLimiter::run(const std::shared_ptr<AUAudioUnitBus>&) {
    if (!internalAU()) {
        platform::Console::writeLine(kNotInitialized);
        return;
    }
    platform::Console::writeLine("CREATING AVAUDIO ENGINE ..");
    // Only a lack of memory is caught; it leaves engine_ null, which the check below reports. Each
    // run that gets this far replaces the engine of the last.
    try {
        engine_ = std::make_shared<AVAudioEngine>();
    } catch (const std::bad_alloc&) {
        engine_ = nullptr;
    }
    if (!engine_) {
        platform::Console::writeLine("ERROR: Could not initialize internal audio engine.");
        return;
    }
    platform::Console::writeLine("ATTACHING EFFECT ..");
    engine_->attach(internalEffect);
    nodeDiagnostics();
    platform::Console::writeLine("DETACHING EFFECT ..");
    engine_->detach(internalEffect);
}

void AUPeakLimiter::nodeDiagnostics() {
    AudioUnitDiagnostics::nodeDiagnostics("AUPeakLimiter", internalEffect.get(), &AUPeakLimiter::safeprint);
}

void AUPeakLimiter::unitDiagnostics(AUAudioUnit& unit) {
    AudioUnitDiagnostics::unitDiagnostics(unit, &AUPeakLimiter::safeprint);
}

void AUPeakLimiter::busDiagnostics(const AUAudioUnitBus& bus, NSInteger index) {
    AudioUnitDiagnostics::busDiagnostics(bus, index, &AUPeakLimiter::safeprint);
}

// The :: is needed: the plain name would find this member, which would then call itself without
// end.
void AUPeakLimiter::safeprint(std::string_view text) { ::safeprint(text); }
