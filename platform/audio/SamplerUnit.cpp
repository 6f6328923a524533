#include "platform/audio/SamplerUnit.h"

#include "platform/audio/AudioComponent.h"
#include "platform/audio/SoundFontDescriptorLoader.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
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

struct SamplerUnit::Kernel {
    std::atomic<bool> allocated{false};
    std::atomic<bool> resetRequested{false};

    // Made and freed while not allocated (main thread); used by the render thread only.
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;  // none without a sound font: silence
    int soundFont = -1;  // the checked file the synthesizer's font was read from
    AUAudioFrameCount maximumFrames = 0;
    std::vector<float> scratch;  // for output buffers the host leaves without memory

    ~Kernel() { release(); }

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

    // One channel message; running status and system messages other than reset are not sent here.
    void apply(const std::uint8_t* bytes, std::uint16_t length) noexcept {
        if (length == 0)
            return;
        const std::uint8_t status = bytes[0];
        if (status == 0xFF) {
            fluid_synth_system_reset(synth);
            return;
        }
        if (status < 0x80 || status >= 0xF0)
            return;
        const int channel = status & 0x0F;
        const int data1 = length > 1 ? bytes[1] & 0x7F : 0;
        const int data2 = length > 2 ? bytes[2] & 0x7F : 0;
        switch (status & 0xF0) {
        case 0x80: fluid_synth_noteoff(synth, channel, data1); break;
        case 0x90:
            if (data2 == 0)
                fluid_synth_noteoff(synth, channel, data1);
            else
                fluid_synth_noteon(synth, channel, data1, data2);
            break;
        case 0xA0: fluid_synth_key_pressure(synth, channel, data1, data2); break;
        case 0xB0: fluid_synth_cc(synth, channel, data1, data2); break;
        case 0xC0: fluid_synth_program_change(synth, channel, data1); break;
        case 0xD0: fluid_synth_channel_pressure(synth, channel, data1); break;
        case 0xE0: fluid_synth_pitch_bend(synth, channel, data1 | (data2 << 7)); break;
        default: break;
        }
    }

    void synthesize(float* left, float* right, AUAudioFrameCount from, AUAudioFrameCount to) noexcept {
        if (to <= from)
            return;
        if (!synth) {
            std::fill(left + from, left + to, 0.0f);
            std::fill(right + from, right + to, 0.0f);
            return;
        }
        fluid_synth_write_float(synth, int(to - from), left, int(from), 1, right, int(from), 1);
    }

    AUAudioUnitStatus render(const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount, NSInteger outputBusNumber,
                             AudioBufferList* outputData, const AURenderEvent* events) noexcept {
        if (!allocated.load(std::memory_order_acquire))
            return kAudioUnitErr_Uninitialized;
        if (frameCount > maximumFrames)
            return kAudioUnitErr_TooManyFramesToProcess;
        if (outputBusNumber != 0)
            return kAudioUnitErr_InvalidElement;
        if (!outputData || outputData->mNumberBuffers == 0)
            return kAudio_ParamError;

        float* channels[2];
        for (UInt32 c = 0; c < 2; ++c) {
            AudioBuffer* buffer = c < outputData->mNumberBuffers ? &outputData->mBuffers[c] : nullptr;
            if (buffer && buffer->mData == nullptr)
                buffer->mData = scratch.data() + std::size_t(c) * maximumFrames;
            // A mono list gets the left channel; the right one goes to scratch memory.
            channels[c] = buffer ? static_cast<float*>(buffer->mData) : scratch.data() + maximumFrames;
            if (buffer)
                buffer->mDataByteSize = frameCount * UInt32(sizeof(float));
        }

        if (resetRequested.exchange(false, std::memory_order_acq_rel) && synth)
            fluid_synth_system_reset(synth);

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
            if (synth)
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

bool SamplerUnit::hasSoundFont() const { return kernel_->allocated.load(std::memory_order_acquire) && kernel_->synth; }

bool SamplerUnit::allocateRenderResources(NSError* outError) {
    const AUAudioFrameCount frames = maximumFramesToRender();
    if (frames > kMaximumFramesLimit) {
        if (outError)
            *outError = NSError::status(kAudioUnitErr_TooManyFramesToProcess, "The maximum frames to render is too large.");
        return false;
    }
    if (!AUAudioUnit::allocateRenderResources(outError))
        return false;

    Kernel& kernel = *kernel_;
    kernel.allocated.store(false, std::memory_order_release);
    kernel.release();
    try {
        kernel.scratch.assign(std::size_t(frames) * 2, 0.0f);
    } catch (const std::bad_alloc&) {
        AUAudioUnit::deallocateRenderResources();
        if (outError)
            *outError = NSError::status(kAudio_MemFullError, "The sampler could not allocate its buffers.");
        return false;
    }
    kernel.maximumFrames = frames;

    silenceFluidSynthLog();
    const std::string path = soundFontPath();
    // The synthesizer reads the very file the file manager checked, never the path
    // again: a FIFO or a file swapped in behind a link after the check cannot reach it.
    std::string error;
    kernel.soundFont = platform::FileManager::defaultManager().openForReading(path, platform::FileKind::soundFont, &error);
    if (kernel.soundFont >= 0)
        error = SoundFontDescriptorLoader::whyNotASoundFont(kernel.soundFont);
    if (kernel.soundFont < 0 || !error.empty()) {
        kernel.release();
        platform::Console::writeLine("SamplerUnit: No sound font at " + path + ": the sampler stays silent." +
                                     (error.empty() ? "" : " (" + error + ")"));
    } else {
        kernel.settings = new_fluid_settings();
        if (kernel.settings) {
            fluid_settings_setnum(kernel.settings, "synth.sample-rate", outputBusArray_->objectAtIndexedSubscript(0)->format()->sampleRate());
            // Only the render thread calls the synthesizer: no locks inside it.
            fluid_settings_setint(kernel.settings, "synth.threadsafe-api", 0);
            fluid_settings_setint(kernel.settings, "synth.cpu-cores", 1);
            // A dry instrument, as a host's other effects expect.
            fluid_settings_setint(kernel.settings, "synth.reverb.active", 0);
            fluid_settings_setint(kernel.settings, "synth.chorus.active", 0);
            kernel.synth = new_fluid_synth(kernel.settings);
        }
        std::string reason = kernel.synth ? "" : "The synthesizer could not be made";
        if (!kernel.synth || !SoundFontDescriptorLoader::load(kernel.synth, kernel.settings, kernel.soundFont, &reason)) {
            kernel.release();
            platform::Console::writeLine("SamplerUnit: The sound font " + path +
                                         " could not be loaded: the sampler stays silent. (" +
                                         (reason.empty() ? std::string("FluidSynth could not read it as a sound font") : reason) + ")");
        }
    }
    kernel.resetRequested.store(false, std::memory_order_relaxed);
    kernel.allocated.store(true, std::memory_order_release);
    return true;
}

void SamplerUnit::deallocateRenderResources() {
    kernel_->allocated.store(false, std::memory_order_release);
    kernel_->release();
    kernel_->scratch = {};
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
