#include "platform/audio/AudioOutputDevice.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/RunLoop.h"

#include <rtaudio/RtAudio.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::atomic<bool> deviceDisabled{false};
std::atomic<bool> silentClockReported{false};
std::mutex openerMutex;
AudioOutputDevice::StreamOpener testOpener;

void ignoreRtAudioError(RtAudioError::Type, const std::string&) {}

double secondsNow() noexcept {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A modest real-time priority, within what the system allows this process.
int realTimePriority() noexcept {
    constexpr int kPriority = 10;
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        return std::min<int>(kPriority, static_cast<int>(limit.rlim_cur));
    return kPriority;
}

// Asks for the calling render thread to be scheduled in real time; says once if
// the system refuses.
void askForRealTimeScheduling() noexcept {
    static std::atomic<bool> refusalReported{false};
    sched_param parameters{};
    parameters.sched_priority = realTimePriority();
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &parameters) != 0 && !refusalReported.exchange(true))
        platform::Console::writeLine("AVAudioEngine: The system refused real-time scheduling; the audio thread runs "
                                     "at normal priority and the output widens when it runs dry.");
}

// The sound server's client library hands the samples to the server on a thread of
// its own, under a lock that the render thread takes to write. At normal priority
// that thread can be kept waiting on a busy machine while it holds the lock, and the
// real-time render thread with it, for seconds: it gets the render thread's scheduling.
void scheduleSoundServerThreadsInRealTime() {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "threaded-ml")
            continue;
        const auto thread = static_cast<pid_t>(std::strtol(task.path().filename().c_str(), nullptr, 10));
        sched_param parameters{};
        parameters.sched_priority = realTimePriority();
        if (::sched_getscheduler(thread) == SCHED_OTHER)
            ::sched_setscheduler(thread, SCHED_FIFO, &parameters);
    }
}

// The default device's stream, through the first API that has a device.
class RtAudioStream : public AudioOutputDevice::Stream {
public:
    static std::unique_ptr<Stream> open(const AudioOutputDevice::StreamRequest& request) {
        std::vector<RtAudio::Api> apis;
        RtAudio::getCompiledApi(apis);
        for (RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
            if (std::find(apis.begin(), apis.end(), api) == apis.end())
                continue;
            try {
                auto stream = std::unique_ptr<RtAudioStream>(new RtAudioStream(request, api));
                if (stream->rtAudio_.getDeviceCount() == 0)
                    continue;
                RtAudio::StreamParameters parameters;
                parameters.deviceId = stream->rtAudio_.getDefaultOutputDevice();
                parameters.nChannels = request.channels;
                unsigned int frames = request.periodFrames;
                // Without a bound a sound server keeps a quarter second: Stop would be
                // heard that late, and the first pull would take all of it at once.
                RtAudio::StreamOptions options;
                options.numberOfBuffers = request.periods;
                stream->rtAudio_.openStream(&parameters, nullptr, RTAUDIO_FLOAT32,
                                            static_cast<unsigned int>(request.sampleRate), &frames, &RtAudioStream::render,
                                            stream.get(), &options, &ignoreRtAudioError);
                return stream;
            } catch (const RtAudioError&) {
            }
        }
        return nullptr;
    }
    ~RtAudioStream() override { abort(); }

    void start() override {
        try {
            rtAudio_.startStream();
        } catch (const RtAudioError&) {
        }
        scheduleSoundServerThreadsInRealTime();
    }
    void abort() override {
        try {
            if (rtAudio_.isStreamRunning())
                rtAudio_.abortStream();
            if (rtAudio_.isStreamOpen())
                rtAudio_.closeStream();
        } catch (const RtAudioError&) {
        }
    }

private:
    RtAudioStream(const AudioOutputDevice::StreamRequest& request, RtAudio::Api api)
        : request_(request), rtAudio_(api) {
        rtAudio_.showWarnings(false);
    }
    static int render(void* output, void*, unsigned int frames, double, RtAudioStreamStatus status, void* userData) {
        const auto* self = static_cast<RtAudioStream*>(userData);
        // ALSA says when it ran dry; a sound server never does, which the pull's pace tells.
        self->request_.pull(self->request_.feed, static_cast<float*>(output), frames,
                            (status & RTAUDIO_OUTPUT_UNDERFLOW) != 0);
        return 0;
    }

    AudioOutputDevice::StreamRequest request_;
    RtAudio rtAudio_;
};

} // namespace

// The render function fills planar channels, the stream takes them interleaved.
struct AudioOutputDevice::Scratch {
    static constexpr std::size_t kMaximumFrames = 8192;
    static constexpr std::size_t kMaximumChannels = 8;
    std::vector<float> samples = std::vector<float>(kMaximumFrames * kMaximumChannels);
    float* pointers[kMaximumChannels]{};
};

void AudioOutputDevice::pull(void* feed, float* interleaved, AVAudioFrameCount frames, bool ranDry) noexcept {
    auto& from = *static_cast<Feed*>(feed);
    AudioOutputDevice& self = *from.device;
    platform::RenderThreadScope scope;
    if (!from.askedForRealTime) {
        from.askedForRealTime = true;
        askForRealTimeScheduling();
    }
    ranDry = from.pace.ranDryBefore(secondsNow(), frames) || ranDry;
    from.playedOutAt.store(from.pace.playedOutAt());
    // Counted before the feed is checked, so that makeCurrent() sees every pull
    // that may still render through the feed before.
    self.pullsInside_.fetch_add(1);
    if (self.current_.load() == &from && !self.stopping_.load()) {
        if (ranDry)
            self.ranDry_.store(true);
        self.render(from, interleaved, frames);
    } else {
        std::fill_n(interleaved, static_cast<std::size_t>(frames) * self.channels_, 0.0f);
    }
    self.pullsInside_.fetch_sub(1);
}

void AudioOutputDevice::render(Feed& feed, float* interleaved, AVAudioFrameCount frames) noexcept {
    const AVAudioFrameCount silent = std::min(frames, feed.leadingSilence);
    feed.leadingSilence -= silent;
    std::fill_n(interleaved, static_cast<std::size_t>(silent) * channels_, 0.0f);
    if (channels_ > Scratch::kMaximumChannels) {
        std::fill_n(interleaved, static_cast<std::size_t>(frames) * channels_, 0.0f);
        return;
    }
    Scratch& scratch = *scratch_;
    for (std::size_t channel = 0; channel < channels_; ++channel)
        scratch.pointers[channel] = scratch.samples.data() + channel * Scratch::kMaximumFrames;
    // A device may ask for more than a period at once; the render function takes a period at most.
    const AVAudioFrameCount most = std::min<AVAudioFrameCount>(periodFrames_, Scratch::kMaximumFrames);
    for (AVAudioFrameCount done = silent; done < frames;) {
        const AVAudioFrameCount count = std::min(most, frames - done);
        render_(context_, scratch.pointers, count);
        float* to = interleaved + static_cast<std::size_t>(done) * channels_;
        for (AVAudioFrameCount frame = 0; frame < count; ++frame)
            for (std::size_t channel = 0; channel < channels_; ++channel)
                to[frame * channels_ + channel] = scratch.pointers[channel][frame];
        done += count;
    }
}

AudioOutputDevice::AudioOutputDevice() : scratch_(std::make_unique<Scratch>()) {}

AudioOutputDevice::~AudioOutputDevice() {
    stop();
    waitForClosing();
}

void AudioOutputDevice::waitForClosing() {
    for (std::thread& closer : closers_)
        closer.join();
    closers_.clear();
}

void AudioOutputDevice::setDeviceDisabledForTesting(bool disabled) {
    deviceDisabled.store(disabled);
    if (disabled)
        silentClockReported.store(false);  // each test sees the first miss
}

void AudioOutputDevice::setStreamOpenerForTesting(StreamOpener opener) {
    std::lock_guard lock(openerMutex);
    testOpener = std::move(opener);
}

AudioOutputDevice::OpenStream AudioOutputDevice::openStream(unsigned periods) {
    if (deviceDisabled.load())
        return {};
    OpenStream opened;
    opened.feed = std::make_unique<Feed>(this, periods * periodFrames_, sampleRate_, periodFrames_);
    const StreamRequest request{sampleRate_, channels_, periodFrames_, periods, &AudioOutputDevice::pull,
                                opened.feed.get()};
    {
        std::lock_guard lock(openerMutex);
        if (testOpener)
            opened.stream = testOpener(request);
    }
    if (!opened.stream)
        opened.stream = RtAudioStream::open(request);
    if (!opened.stream)
        return {};
    return opened;
}

void AudioOutputDevice::makeCurrent(OpenStream next) {
    current_.store(next.feed.get());
    // A pull of the stream before may still be inside the render function: the
    // next stream's first pull must not meet it there.
    while (pullsInside_.load() != 0)
        std::this_thread::yield();
    heldFrames_.store(next.feed->heldFrames);
    playing_ = std::move(next);
    playing_.stream->start();
}

bool AudioOutputDevice::start(double sampleRate, AVAudioChannelCount channels, AVAudioFrameCount periodFrames,
                              unsigned periods, RenderFunction render, void* context, NSError* outError) {
    if (!render || channels == 0 || periodFrames == 0 || periods == 0 || sampleRate <= 0) {
        if (outError)
            *outError = NSError::status(-50, "Invalid output stream parameters.");
        return false;
    }
    stop();
    // The streams before still pull the fields below until they have closed.
    waitForClosing();
    sampleRate_ = sampleRate;
    channels_ = channels;
    periodFrames_ = periodFrames;
    periods_ = periods;
    mostPeriods_ = std::max(periods, static_cast<unsigned>(kMostHeldSeconds * sampleRate / periodFrames));
    render_ = render;
    context_ = context;
    ranDry_.store(false);
    stopping_.store(false);
    heldFrames_.store(periods * periodFrames);
    // The main loop picks up what the render thread leaves for it from its first pass on.
    // It polls while the stream runs, even with nothing waiting: the render thread
    // may make no system call, and waking the loop takes one (a write to its wake
    // descriptor), so only a poll sees a message the moment it is left. The poll
    // ends with the stream, in stop().
    renderPolling_ = platform::RunLoop::main().beginRenderPolling();
    if (OpenStream opened = openStream(periods); opened.stream) {
        makeCurrent(std::move(opened));
        watcher_ = std::thread([this] { watchForUnderruns(); });
        return true;
    }
    if (!silentClockReported.exchange(true))
        platform::Console::writeLine("AVAudioEngine: No audio output device, playing on a silent real-time clock.");
    clock_ = std::thread([this] { runSilentClock(); });
    return true;
}

void AudioOutputDevice::watchForUnderruns() {
    // The render thread may not wake anyone (that takes a system call): it leaves a
    // flag, which this thread looks at every few milliseconds.
    constexpr auto kLook = std::chrono::milliseconds(5);
    std::unique_lock lock(watcherMutex_);
    while (!watcherWake_.wait_for(lock, kLook, [this] { return stopping_.load(); }))
        if (ranDry_.exchange(false) && periods_ < mostPeriods_)
            widen();
}

void AudioOutputDevice::widen() {
    const unsigned wider = std::min(periods_ * 2, mostPeriods_);
    OpenStream next = openStream(wider);
    if (!next.stream) {
        mostPeriods_ = periods_;  // the device takes no more; this stream plays on
        return;
    }
    // The new stream begins with as long a silence as the old one still holds, so
    // that the two take turns rather than play over each other.
    const double held = std::max(0.0, playing_.feed->playedOutAt.load() - secondsNow()) * sampleRate_;
    next.feed->leadingSilence = std::min(static_cast<AVAudioFrameCount>(held), playing_.feed->heldFrames);
    OpenStream before = std::move(playing_);
    const Clock::time_point playedOut = playedOutAt(next.feed->leadingSilence);
    makeCurrent(std::move(next));
    retire(std::move(before), playedOut);
    periods_ = wider;
    platform::Console::writeLine("AVAudioEngine: The output ran dry; it now holds " +
                                 std::to_string(static_cast<int>(1000.0 * wider * periodFrames_ / sampleRate_)) +
                                 " ms.");
}

AudioOutputDevice::Clock::time_point AudioOutputDevice::playedOutAt(AVAudioFrameCount frames) const {
    // What the device itself keeps besides the stream.
    constexpr auto kDeviceSlack = std::chrono::milliseconds(10);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frames / sampleRate_)) +
           kDeviceSlack;
}

void AudioOutputDevice::retire(OpenStream retired, Clock::time_point dropAt) {
    closing_.fetch_add(1);
    closers_.emplace_back([this, retired = std::move(retired), dropAt]() mutable {
        std::this_thread::sleep_until(dropAt);
        retired.stream->abort();
        retired.stream.reset();
        closing_.fetch_sub(1);
    });
}

void AudioOutputDevice::runSilentClock() {
    // The clock plays into a buffer as a device's stream would.
    std::vector<float> interleaved(static_cast<std::size_t>(periodFrames_) * channels_);
    Feed feed(this, periodFrames_, sampleRate_, periodFrames_);
    feed.askedForRealTime = true;  // silence needs no real-time scheduling
    current_.store(&feed);
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(periodFrames_ / sampleRate_));
    auto next = Clock::now();
    while (!stopping_.load()) {
        pull(&feed, interleaved.data(), periodFrames_, false);
        next += period;
        std::this_thread::sleep_until(next);
    }
    current_.store(nullptr);
}

void AudioOutputDevice::stop(Clock::time_point heardBy) {
    {
        std::lock_guard lock(watcherMutex_);
        stopping_.store(true);
    }
    watcherWake_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
    if (clock_.joinable())
        clock_.join();
    if (playing_.stream) {
        // What it holds plays out if that ends by `heardBy`; otherwise (a wide output,
        // or a fade that never came) it is dropped at once, not played.
        const Clock::time_point playedOut = playedOutAt(playing_.feed->heldFrames);
        current_.store(nullptr);
        retire(std::move(playing_), playedOut <= heardBy ? playedOut : Clock::now());
    }
    renderPolling_ = {};
}
