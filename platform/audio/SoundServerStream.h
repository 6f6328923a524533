#pragma once

#include "platform/audio/AudioOutputDevice.h"

#include <pulse/pulseaudio.h>

#include <memory>

// A playback stream on the sound server (PulseAudio, or PipeWire's pulse server),
// through the client library's asynchronous API: its own event-loop thread asks for
// sound as the server makes room and renders it there, the server says when it ran
// dry, its buffer widens in place, and what it holds can be overwritten or dropped.
// Nothing here waits for the device: a suspended sink holds no call, and closing
// drops the stream and ends the thread at once.
class SoundServerStream final : public AudioOutputDevice::Stream {
public:
    // None when no server answers.
    static std::unique_ptr<AudioOutputDevice::Stream> open(const AudioOutputDevice::StreamRequest& request);
    ~SoundServerStream() override;

    void start() override;
    void askPosition() override;
    bool reachesWhatItHolds() const override { return true; }
    bool hold(AVAudioFrameCount frames) override;
    void overwrite(std::uint64_t from, const float* interleaved, AVAudioFrameCount frames) override;
    void flush() override;
    void pause() override;

private:
    explicit SoundServerStream(const AudioOutputDevice::StreamRequest& request);
    // Connects to the server and opens the stream, waiting a bounded time for each.
    bool connect();
    pa_buffer_attr attributes(AVAudioFrameCount heldFrames) const;
    // Runs `call` holding the event loop's lock, unless on its own thread, which holds it.
    template <class Call>
    void locked(Call call);

    static void stateChanged(pa_context* context, void* stream);
    static void streamStateChanged(pa_stream* stream, void* self);
    static void connectionTimedOut(pa_mainloop_api* api, pa_time_event* event, const struct timeval* time, void* self);
    static void writeRequested(pa_stream* stream, std::size_t bytes, void* self);
    static void ranDry(pa_stream* stream, void* self);
    static void timingUpdated(pa_stream* stream, int success, void* self);

    AudioOutputDevice::StreamRequest request_;
    std::size_t frameBytes_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool timedOut_ = false;
};
