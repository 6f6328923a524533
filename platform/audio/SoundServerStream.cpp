#include "platform/audio/SoundServerStream.h"

#include <cstdint>
#include <limits>

namespace {

using SampleFormat = pa_sample_spec;

// A server that does not answer within this long is taken to be none.
constexpr pa_usec_t kConnectionTimeout = 2 * PA_USEC_PER_SEC;

void unref(pa_operation* operation) {
    if (operation)
        pa_operation_unref(operation);
}

} // namespace

SoundServerStream::SoundServerStream(const AudioOutputDevice::StreamRequest& request)
    : request_(request), frameBytes_(sizeof(float) * request.channels) {}

std::unique_ptr<AudioOutputDevice::Stream> SoundServerStream::open(const AudioOutputDevice::StreamRequest& request) {
    auto stream = std::unique_ptr<SoundServerStream>(new SoundServerStream(request));
    if (!stream->connect())
        return nullptr;
    return stream;
}

SoundServerStream::~SoundServerStream() {
    if (!mainloop_)
        return;
    pa_threaded_mainloop_lock(mainloop_);
    if (stream_) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    if (context_) {
        // Closing the connection drops the stream in the server with all it holds.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

pa_buffer_attr SoundServerStream::attributes(AVAudioFrameCount heldFrames) const {
    constexpr auto kServerDefault = std::numeric_limits<std::uint32_t>::max();
    pa_buffer_attr attributes{};
    attributes.maxlength = kServerDefault;
    attributes.tlength = static_cast<std::uint32_t>(heldFrames * frameBytes_);
    attributes.prebuf = kServerDefault;
    attributes.minreq = static_cast<std::uint32_t>(request_.periodFrames * frameBytes_);
    attributes.fragsize = kServerDefault;
    return attributes;
}

bool SoundServerStream::connect() {
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_ || pa_threaded_mainloop_start(mainloop_) < 0)
        return false;
    pa_threaded_mainloop_lock(mainloop_);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    context_ = pa_context_new(api, "kov-qz-flanger");
    bool ready = false;
    if (context_) {
        pa_context_set_state_callback(context_, &SoundServerStream::stateChanged, this);
        pa_time_event* deadline = pa_context_rttime_new(context_, pa_rtclock_now() + kConnectionTimeout,
                                                        &SoundServerStream::connectionTimedOut, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            for (pa_context_state_t state; (state = pa_context_get_state(context_)) != PA_CONTEXT_READY &&
                                           PA_CONTEXT_IS_GOOD(state) && !timedOut_;)
                pa_threaded_mainloop_wait(mainloop_);
            // The library refuses a format it cannot play: no stream then.
            const SampleFormat format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(request_.sampleRate),
                                      static_cast<std::uint8_t>(request_.channels)};
            if (pa_context_get_state(context_) == PA_CONTEXT_READY)
                stream_ = pa_stream_new(context_, "Playback", &format, nullptr);
        }
        if (stream_) {
            pa_stream_set_state_callback(stream_, &SoundServerStream::streamStateChanged, this);
            pa_stream_set_write_callback(stream_, &SoundServerStream::writeRequested, this);
            pa_stream_set_underflow_callback(stream_, &SoundServerStream::ranDry, this);
            const pa_buffer_attr buffer = attributes(request_.heldFrames);
            const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
            if (pa_stream_connect_playback(stream_, nullptr, &buffer, flags, nullptr, nullptr) >= 0) {
                for (pa_stream_state_t state; (state = pa_stream_get_state(stream_)) != PA_STREAM_READY &&
                                              PA_STREAM_IS_GOOD(state) && !timedOut_;)
                    pa_threaded_mainloop_wait(mainloop_);
                ready = pa_stream_get_state(stream_) == PA_STREAM_READY;
            }
        }
        if (deadline)
            api->time_free(deadline);
    }
    pa_threaded_mainloop_unlock(mainloop_);
    return ready;
}

template <class Call>
void SoundServerStream::locked(Call call) {
    const bool onItsThread = pa_threaded_mainloop_in_thread(mainloop_);
    if (!onItsThread)
        pa_threaded_mainloop_lock(mainloop_);
    call();
    if (!onItsThread)
        pa_threaded_mainloop_unlock(mainloop_);
}

void SoundServerStream::start() {
    locked([this] { unref(pa_stream_cork(stream_, 0, nullptr, nullptr)); });
}

void SoundServerStream::askPosition() {
    locked([this] { unref(pa_stream_update_timing_info(stream_, &SoundServerStream::timingUpdated, this)); });
}

bool SoundServerStream::hold(AVAudioFrameCount frames) {
    const pa_buffer_attr buffer = attributes(frames);
    pa_operation* operation = pa_stream_set_buffer_attr(stream_, &buffer, nullptr, nullptr);
    unref(operation);
    return operation != nullptr;
}

void SoundServerStream::overwrite(std::uint64_t from, const float* interleaved, AVAudioFrameCount frames) {
    pa_stream_write(stream_, interleaved, frames * frameBytes_, nullptr, static_cast<std::int64_t>(from * frameBytes_),
                    PA_SEEK_ABSOLUTE);
}

void SoundServerStream::flush() { unref(pa_stream_flush(stream_, nullptr, nullptr)); }

void SoundServerStream::pause() { unref(pa_stream_cork(stream_, 1, nullptr, nullptr)); }

void SoundServerStream::stateChanged(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<SoundServerStream*>(self)->mainloop_, 0);
}

void SoundServerStream::streamStateChanged(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<SoundServerStream*>(self)->mainloop_, 0);
}

void SoundServerStream::connectionTimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* stream = static_cast<SoundServerStream*>(self);
    stream->timedOut_ = true;
    pa_threaded_mainloop_signal(stream->mainloop_, 0);
}

void SoundServerStream::writeRequested(pa_stream* stream, std::size_t bytes, void* self) {
    const auto& request = static_cast<SoundServerStream*>(self)->request_;
    const std::size_t frameBytes = static_cast<SoundServerStream*>(self)->frameBytes_;
    while (bytes >= frameBytes) {
        // Rendered straight into the library's buffer, which it sends without a copy.
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data)
            return;
        const auto frames = static_cast<AVAudioFrameCount>(size / frameBytes);
        if (frames == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        request.client->write(static_cast<float*>(data), frames);
        if (pa_stream_write(stream, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        bytes -= frames * frameBytes;
    }
}

void SoundServerStream::ranDry(pa_stream*, void* self) {
    static_cast<SoundServerStream*>(self)->request_.client->ranDry();
}

void SoundServerStream::timingUpdated(pa_stream* stream, int success, void* self) {
    const auto& owner = *static_cast<SoundServerStream*>(self);
    const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!timing) {
        owner.request_.client->positionKnown(0, false);
        return;
    }
    const bool playing = timing->playing && pa_stream_is_suspended(stream) != 1 && pa_stream_is_corked(stream) != 1;
    // The server told where it read when it answered; it has read on since.
    double frames = double(std::max<std::int64_t>(timing->read_index, 0)) / double(owner.frameBytes_);
    if (playing)
        frames += double(pa_timeval_age(&timing->timestamp)) * owner.request_.sampleRate / double(PA_USEC_PER_SEC);
    owner.request_.client->positionKnown(static_cast<std::uint64_t>(frames), playing);
}
