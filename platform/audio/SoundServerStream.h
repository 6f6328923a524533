#pragma once

#include "platform/audio/AudioOutputDevice.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>

// A playback stream on the sound server (PulseAudio, or PipeWire's pulse server),
// through the client library's asynchronous API: its own event-loop thread asks for
// sound as the server makes room and renders it there, the server says when it ran
// dry, its buffer widens in place, and what it holds can be overwritten, drained or
// dropped. A server that goes away is told to the client. Nothing here waits for the
// device: a suspended sink holds no call, a drain it never answers is given up, and
// closing drops the stream and ends the thread at once.
class SoundServerStream final : public AudioOutputDevice::Stream {
public:
    // A server that does not answer an open within this long is given up, as the
    // device gives up one that leaves a question unanswered while the stream plays.
    static constexpr pa_usec_t kConnectionTimeout =
        std::chrono::microseconds(AudioOutputDevice::kAnswerBound).count();

    // Waits until the server has taken the stream or refused it, kConnectionTimeout has
    // passed, or `cancel` is asked. A failure is the device's (no fallback) unless no
    // server could be reached at all.
    static AudioOutputDevice::OpenedStream open(const AudioOutputDevice::StreamRequest& request,
                                                std::stop_token cancel);
    ~SoundServerStream() override;

    void start() override;
    void askPosition() override;
    void askForAnAnswer() override;
    bool reachesWhatItHolds() const override { return true; }
    bool hold(AVAudioFrameCount frames) override;
    void overwrite(std::uint64_t from, const float* interleaved, AVAudioFrameCount frames) override;
    void flush() override;
    void drain() override;
    void pause() override;

private:
    enum class Opening { Waiting, Ready, Failed, TimedOut, Cancelled };

    explicit SoundServerStream(const AudioOutputDevice::StreamRequest& request);
    AudioOutputDevice::OpenedStream connect(std::stop_token cancel);
    // Where the connection went, and why it failed, in words for a console line.
    std::string server() const;
    pa_buffer_attr attributes(AVAudioFrameCount heldFrames) const;
    // Runs `call` holding the event loop's lock, unless on its own thread, which holds it.
    template <class Call>
    void locked(Call call);
    // The event loop's thread: the connection or the stream could not be had.
    void openFailed();
    // The event loop's thread: the server went away, or ended the stream (`ended`),
    // while the stream plays; `why` is a static text. Said once.
    void lostServer(const char* why, bool ended = false);
    // The event loop's thread: the context or the stream failed, while `opening` or after.
    void failedWhile(Opening opening);

    static void contextStateChanged(pa_context* context, void* self);
    static void streamStateChanged(pa_stream* stream, void* self);
    static void connectionTimedOut(pa_mainloop_api* api, pa_time_event* event, const struct timeval* time, void* self);
    static void writeRequested(pa_stream* stream, std::size_t bytes, void* self);
    static void firstFill(pa_mainloop_api* api, void* self);
    static void ranDry(pa_stream* stream, void* self);
    static void bufferChanged(pa_stream* stream, int success, void* self);
    static void timingUpdated(pa_stream* stream, int success, void* self);
    static void drainedOut(pa_stream* stream, int success, void* self);
    static void drainGivenUp(pa_mainloop_api* api, pa_time_event* event, const struct timeval* time, void* self);
    // The event loop's thread: the drain is answered or given up; whether it still awaited that.
    bool endDrain();
    static void checkAnswering(pa_mainloop_api* api, pa_time_event* event, const struct timeval* time, void* self);
    static void checkAnsweringNow(pa_mainloop_api* api, void* self);
    static void answered(pa_stream* stream, int success, void* self);

    AudioOutputDevice::StreamRequest request_;
    std::size_t frameBytes_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // Under the event loop's lock; atomic as well, because the thread sanitizer cannot
    // see that lock (the library is not built for it) order the loop's thread and ours.
    std::atomic<Opening> opening_{Opening::Waiting};
    std::atomic<bool> started_{false};
    // Drained or corked: what the server holds is all there is to play.
    std::atomic<bool> soundEnded_{false};
    // A drain awaits the server's answer, until drainBound_.
    std::atomic<bool> draining_{false};
    pa_time_event* drainBound_ = nullptr;
    bool lost_ = false;  // the loop's thread's
    // The client's check of the server: set by start() under the event loop's lock,
    // then the loop's thread's.
    pa_time_event* answerCheck_ = nullptr;
};
