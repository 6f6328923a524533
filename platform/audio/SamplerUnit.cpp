#include "platform/audio/SamplerUnit.h"

#include "platform/audio/AudioComponent.h"
#include "platform/audio/RenderGate.h"
#include "platform/audio/SoundFontDescriptorLoader.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>
#include <new>
#include <vector>

#include <unistd.h>

namespace {

// FluidSynth logs through process-wide handlers that print, also from its
// render calls. The unit reports its own failures, with the library's reason
// where a load failed, so the library stays quiet.
void silenceFluidSynthLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, &SoundFontDescriptorLoader::logHandler, nullptr);
    });
}

} // namespace

// What an allocation makes, freed with it: the synthesizer at the output rate with
// the sound font read from the checked file (no synthesizer: silence), and scratch
// memory for output buffers the host leaves without.
struct SamplerSynthesizer {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int soundFont = -1;  // the checked file the synthesizer's font was read from
    AUAudioFrameCount maximumFrames = 0;
    std::vector<float> scratch;

    SamplerSynthesizer() = default;
    SamplerSynthesizer(const SamplerSynthesizer&) = delete;
    SamplerSynthesizer& operator=(const SamplerSynthesizer&) = delete;
    ~SamplerSynthesizer() { release(); }

    void release() noexcept {
        if (synth)
            delete_fluid_synth(synth);
        if (settings)
            delete_fluid_settings(settings);
        if (soundFont >= 0)
            ::close(soundFont);
        synth = nullptr;
        settings = nullptr;
        soundFont = -1;
    }
    void swap(SamplerSynthesizer& other) noexcept {
        std::swap(settings, other.settings);
        std::swap(synth, other.synth);
        std::swap(soundFont, other.soundFont);
        std::swap(maximumFrames, other.maximumFrames);
        scratch.swap(other.scratch);
    }
};

struct SamplerUnit::Kernel {
    // Render calls pass it; allocation and release close it and wait for them.
    platform::RenderGate gate;
    std::atomic<bool> resetRequested{false};
    // Made and freed on the main thread while the gate is shut; used by render calls only.
    SamplerSynthesizer current;

    // One channel message; running status and system messages other than reset are not sent here.
    void apply(const std::uint8_t* bytes, std::uint16_t length) noexcept {
        if (length == 0)
            return;
        const std::uint8_t status = bytes[0];
        if (status == 0xFF) {
            fluid_synth_system_reset(current.synth);
            return;
        }
        if (status < 0x80 || status >= 0xF0)
            return;
        const int channel = status & 0x0F;
        const int data1 = length > 1 ? bytes[1] & 0x7F : 0;
        const int data2 = length > 2 ? bytes[2] & 0x7F : 0;
        switch (status & 0xF0) {
        case 0x80: fluid_synth_noteoff(current.synth, channel, data1); break;
        case 0x90:
            if (data2 == 0)
                fluid_synth_noteoff(current.synth, channel, data1);
            else
                fluid_synth_noteon(current.synth, channel, data1, data2);
            break;
        case 0xA0: fluid_synth_key_pressure(current.synth, channel, data1, data2); break;
        case 0xB0: fluid_synth_cc(current.synth, channel, data1, data2); break;
        case 0xC0: fluid_synth_program_change(current.synth, channel, data1); break;
        case 0xD0: fluid_synth_channel_pressure(current.synth, channel, data1); break;
        case 0xE0: fluid_synth_pitch_bend(current.synth, channel, data1 | (data2 << 7)); break;
        default: break;
        }
    }

    void synthesize(float* left, float* right, AUAudioFrameCount from, AUAudioFrameCount to) noexcept {
        if (to <= from)
            return;
        if (!current.synth) {
            std::fill(left + from, left + to, 0.0f);
            std::fill(right + from, right + to, 0.0f);
            return;
        }
        fluid_synth_write_float(current.synth, int(to - from), left, int(from), 1, right, int(from), 1);
    }

    AUAudioUnitStatus render(const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount, NSInteger outputBusNumber,
                             AudioBufferList* outputData, const AURenderEvent* events) noexcept {
        const platform::RenderGate::Pass pass(gate);
        if (!pass)
            return kAudioUnitErr_Uninitialized;
        if (frameCount > current.maximumFrames)
            return kAudioUnitErr_TooManyFramesToProcess;
        if (outputBusNumber != 0)
            return kAudioUnitErr_InvalidElement;
        if (!outputData || outputData->mNumberBuffers == 0)
            return kAudio_ParamError;

        float* channels[2];
        for (UInt32 c = 0; c < 2; ++c) {
            AudioBuffer* buffer = c < outputData->mNumberBuffers ? &outputData->mBuffers[c] : nullptr;
            if (buffer && buffer->mData == nullptr)
                buffer->mData = current.scratch.data() + std::size_t(c) * current.maximumFrames;
            // A mono list gets the left channel; the right one goes to scratch memory.
            channels[c] = buffer ? static_cast<float*>(buffer->mData) : current.scratch.data() + current.maximumFrames;
            if (buffer)
                buffer->mDataByteSize = frameCount * UInt32(sizeof(float));
        }

        if (resetRequested.exchange(false, std::memory_order_acq_rel) && current.synth)
            fluid_synth_system_reset(current.synth);

        // Each message sounds from its own frame: render up to it, apply it, go on.
        const double start = timestamp ? timestamp->mSampleTime : 0.0;
        AUAudioFrameCount done = 0;
        for (const AURenderEvent* event = events; event; event = event->head.next) {
            if (event->head.eventType != AURenderEventMIDI)
                continue;
            const double offset = double(event->head.eventSampleTime) - start;
            const AUAudioFrameCount at =
                offset <= 0.0 ? 0 : offset >= double(frameCount) ? frameCount : AUAudioFrameCount(offset);
            if (at > done) {
                synthesize(channels[0], channels[1], done, at);
                done = at;
            }
            if (current.synth)
                apply(event->MIDI.data, std::min<std::uint16_t>(event->MIDI.length, 3));
        }
        synthesize(channels[0], channels[1], done, frameCount);
        for (UInt32 c = 2; c < outputData->mNumberBuffers; ++c)
            if (outputData->mBuffers[c].mData)
                std::fill_n(static_cast<float*>(outputData->mBuffers[c].mData), frameCount, 0.0f);
        return noErr;
    }
};

// --- The unit -----------------------------------------------------------------------

void SamplerUnit::registerComponent(AudioComponentRegistry& registry) {
    registry.registerUnitClass<SamplerUnit>(kComponentDescription, "System: Sampler", 0x00010000);
}

SamplerUnit::SamplerUnit() : kernel_(std::make_shared<Kernel>()) {}

SamplerUnit::~SamplerUnit() = default;

std::shared_ptr<SamplerUnit> SamplerUnit::create(const AudioComponentDescription& description,
                                                 AudioComponentInstantiationOptions options, NSError* outError) {
    auto unit = std::make_shared<SamplerUnit>();
    if (!unit->initialize(description, options, outError))
        return nullptr;
    return unit;
}

std::string SamplerUnit::soundFontPath() {
    const char* chosen = std::getenv(kSoundFontVariable);
    return chosen && *chosen ? std::string(chosen) : std::string(kDefaultSoundFont);
}

bool SamplerUnit::initialize(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                             NSError* outError) {
    if (!init(description, options, outError))
        return false;
    auto output = AUAudioUnitBus::create(AVAudioFormat::standardFormat(48000.0, 2));
    output->setMaximumChannelCount(2);
    inputBusArray_ = std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeInput,
                                                           std::vector<std::shared_ptr<AUAudioUnitBus>>{});
    outputBusArray_ = std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeOutput,
                                                            std::vector<std::shared_ptr<AUAudioUnitBus>>{output});
    return true;
}

std::shared_ptr<AUAudioUnitBusArray> SamplerUnit::inputBusses() { return inputBusArray_; }
std::shared_ptr<AUAudioUnitBusArray> SamplerUnit::outputBusses() { return outputBusArray_; }

bool SamplerUnit::shouldChangeToFormat(const AVAudioFormat& format, const AUAudioUnitBus&) {
    return format.isStandard() && format.channelCount() == 2;
}

bool SamplerUnit::hasSoundFont() const { return kernel_->gate.isOpen() && kernel_->current.synth; }

bool SamplerUnit::allocateRenderResources(NSError* outError) {
    // The synthesizer is made beside the one a rendering sampler plays and takes its
    // place only once made: a refusal, memory running out at any allocation included,
    // leaves the sampler as it was.
    try {
        readyMemoryErrors();
        const AUAudioFrameCount frames = maximumFramesToRender();
        if (frames > kMaximumFramesLimit) {
            if (outError)
                *outError = NSError::status(kAudioUnitErr_TooManyFramesToProcess,
                                            "The maximum frames to render is too large.");
            return false;
        }
        SamplerSynthesizer fresh;
        fresh.scratch.assign(std::size_t(frames) * 2, 0.0f);
        fresh.maximumFrames = frames;

        silenceFluidSynthLog();
        const std::string path = soundFontPath();
        // The synthesizer reads the very file the file manager checked, never the path
        // again: a FIFO or a file swapped in behind a link after the check cannot reach it.
        std::string error;
        fresh.soundFont =
            platform::FileManager::defaultManager().openForReading(path, platform::FileKind::soundFont, &error);
        if (fresh.soundFont >= 0)
            error = SoundFontDescriptorLoader::whyNotASoundFont(fresh.soundFont);
        if (fresh.soundFont < 0 || !error.empty()) {
            fresh.release();
            platform::Console::writeLine("SamplerUnit: No sound font at " + platform::Console::quoted(path, '\'') +
                                         ": the sampler stays silent." +
                                         (error.empty() ? "" : " (" + error + ")"));
        } else {
            fresh.settings = new_fluid_settings();
            if (fresh.settings) {
                fluid_settings_setnum(fresh.settings, "synth.sample-rate",
                                      outputBusArray_->objectAtIndexedSubscript(0)->format()->sampleRate());
                // Only the render thread calls the synthesizer: no locks inside it.
                fluid_settings_setint(fresh.settings, "synth.threadsafe-api", 0);
                fluid_settings_setint(fresh.settings, "synth.cpu-cores", 1);
                // A dry instrument, as a host's other effects expect.
                fluid_settings_setint(fresh.settings, "synth.reverb.active", 0);
                fluid_settings_setint(fresh.settings, "synth.chorus.active", 0);
                fresh.synth = new_fluid_synth(fresh.settings);
            }
            std::string reason = fresh.synth ? "" : "The synthesizer could not be made";
            if (!fresh.synth || !SoundFontDescriptorLoader::load(fresh.synth, fresh.settings, fresh.soundFont, &reason)) {
                fresh.release();
                platform::Console::writeLine(
                    "SamplerUnit: The sound font " + platform::Console::quoted(path, '\'') + " could not be loaded: the sampler stays silent. (" +
                    (reason.empty() ? std::string("FluidSynth could not read it as a sound font") : reason) + ")");
            }
        }
        if (!AUAudioUnit::allocateRenderResources(outError))
            return false;

        // Nothing here fails. The synthesizer it replaces goes with `fresh`, once render calls go on.
        Kernel& kernel = *kernel_;
        kernel.gate.close();
        kernel.current.swap(fresh);
        kernel.resetRequested.store(false, std::memory_order_relaxed);
        kernel.gate.open();
        return true;
    } catch (const std::bad_alloc&) {
        return refuseForMemory(outError);
    }
}

void SamplerUnit::deallocateRenderResources() {
    SamplerSynthesizer none;
    kernel_->gate.close();
    kernel_->current.swap(none);
    AUAudioUnit::deallocateRenderResources();
}

void SamplerUnit::reset() {
    AUAudioUnit::reset();
    kernel_->resetRequested.store(true, std::memory_order_release);
}

AUInternalRenderBlock SamplerUnit::internalRenderBlock() {
    return [kernel = kernel_](AudioUnitRenderActionFlags*, const AudioTimeStamp* timestamp,
                              AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
                              const AURenderEvent* events, const AURenderPullInputBlock*) {
        return kernel->render(timestamp, frameCount, outputBusNumber, outputData, events);
    };
}
