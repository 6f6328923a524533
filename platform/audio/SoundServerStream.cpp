#include "platform/audio/SoundServerStream.h"

#include "platform/audio/SoundServerOpening.h"
#include "platform/foundation/Console.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace {

using SampleFormat = pa_sample_spec;

constexpr pa_usec_t kAnswerCheckUsec =
    std::chrono::microseconds(AudioOutputDevice::Stream::kAnswerCheck).count();

// A sink's block, from the latency it is configured for: a sink renders whole blocks
// of about that much, a little more when its timer rounds, so twice it bounds what it
// takes at once.
constexpr double kSinkBlocksPerLatency = 2.0;

pa_usec_t sinkBlock(const pa_timing_info& timing) {
    return static_cast<pa_usec_t>(kSinkBlocksPerLatency * double(timing.configured_sink_usec));
}

void unref(pa_operation* operation) {
    if (operation)
        pa_operation_unref(operation);
}

// Errors of a connection that mean no server is there to answer, rather than one that
// refused us. Once connected, every failure is the server's refusal.
bool meansNoServer(int error) {
    return error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_INVALIDSERVER || error == PA_ERR_NOENTITY;
}

} // namespace

SoundServerStream::SoundServerStream(const AudioOutputDevice::StreamRequest& request)
    : request_(request), frameBytes_(sizeof(float) * request.channels) {}

AudioOutputDevice::OpenedStream SoundServerStream::open(const AudioOutputDevice::StreamRequest& request,
                                                       std::stop_token cancel) {
    auto stream = std::unique_ptr<SoundServerStream>(new SoundServerStream(request));
    AudioOutputDevice::OpenedStream opened = stream->connect(std::move(cancel));
    if (opened.why.empty())
        opened.stream = std::move(stream);
    return opened;
}

AudioOutputDevice::OpenedStream openSoundServerStream(const AudioOutputDevice::StreamRequest& request,
                                                      std::stop_token cancel) {
    return SoundServerStream::open(request, std::move(cancel));
}

SoundServerStream::~SoundServerStream() {
    if (!mainloop_)
        return;
    pa_threaded_mainloop_lock(mainloop_);
    // Events still due on the loop's thread (the first fill, the check of the server,
    // the drain's bound) find nothing once the lock is given back.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    for (pa_time_event** event : {&answerCheck_, &drainBound_})
        if (*event)
            api->time_free(std::exchange(*event, nullptr));
    if (pa_stream* stream = std::exchange(stream_, nullptr)) {
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    if (pa_context* context = std::exchange(context_, nullptr)) {
        // Closing the connection drops the stream in the server with all it holds.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

pa_buffer_attr SoundServerStream::attributes(AVAudioFrameCount heldFrames) const {
    constexpr auto kServerDefault = std::numeric_limits<std::uint32_t>::max();
    // The server sizes its sink's latency from what is held less twice what it asks for
    // at once, and after the sink takes a block the stream has only that twice left: a
    // quarter of what is held keeps the sink's blocks small and that margin wide.
    const AVAudioFrameCount asked = std::max(request_.periodFrames, heldFrames / 4);
    pa_buffer_attr attributes{};
    attributes.maxlength = kServerDefault;
    attributes.tlength = static_cast<std::uint32_t>(heldFrames * frameBytes_);
    attributes.prebuf = kServerDefault;
    attributes.minreq = static_cast<std::uint32_t>(asked * frameBytes_);
    attributes.fragsize = kServerDefault;
    return attributes;
}

std::string SoundServerStream::server() const {
    const char* name = context_ ? pa_context_get_server(context_) : nullptr;
    // The address comes from the environment or the client's configuration: quoted.
    return name ? "The sound server at " + platform::Console::quoted(name, '\'') : std::string("The sound server");
}

AudioOutputDevice::OpenedStream SoundServerStream::connect(std::stop_token cancel) {
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_ || pa_threaded_mainloop_start(mainloop_) < 0)
        return {nullptr, "the sound server's client library did not start", false};
    {
        // Wakes the wait below when the caller gives up; never runs with the lock held here.
        std::stop_callback onCancel(cancel, [this] {
            pa_threaded_mainloop_lock(mainloop_);
            if (opening_ == Opening::Waiting)
                opening_ = Opening::Cancelled;
            pa_threaded_mainloop_signal(mainloop_, 0);
            pa_threaded_mainloop_unlock(mainloop_);
        });
        pa_threaded_mainloop_lock(mainloop_);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
        context_ = pa_context_new(api, "kov-qz-flanger");
        pa_time_event* deadline = nullptr;
        if (!context_) {
            opening_ = Opening::Failed;
        } else {
            pa_context_set_state_callback(context_, &SoundServerStream::contextStateChanged, this);
            deadline = pa_context_rttime_new(context_, pa_rtclock_now() + kConnectionTimeout,
                                             &SoundServerStream::connectionTimedOut, this);
            if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
                opening_ = Opening::Failed;
        }
        while (opening_ == Opening::Waiting)
            pa_threaded_mainloop_wait(mainloop_);
        if (deadline)
            api->time_free(deadline);
        pa_threaded_mainloop_unlock(mainloop_);
    }
    // The event loop's thread touches opening_ no more: it only ever leaves Waiting.
    const int error = context_ ? pa_context_errno(context_) : PA_ERR_INTERNAL;
    switch (opening_.load()) {
    case Opening::Ready:
        return {nullptr, {}, false};
    case Opening::Cancelled:
        return {nullptr, "cancelled", false};
    case Opening::TimedOut:
        return {nullptr,
                server() + " did not answer within " + std::to_string(kConnectionTimeout / PA_USEC_PER_SEC) + " s",
                true};
    case Opening::Waiting:
    case Opening::Failed:
        break;
    }
    // A stream was asked for only once the server had taken the connection.
    if (!stream_ && meansNoServer(error))
        return {nullptr, std::string("no sound server (") + pa_strerror(error) + ")", false};
    return {nullptr, server() + " refused the stream (" + pa_strerror(error) + ")", true};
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
    locked([this] {
        // The server asked for its first fill when the stream became ready; it is
        // rendered now, by the stream's thread.
        started_ = true;
        unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
        pa_mainloop_api_once(pa_threaded_mainloop_get_api(mainloop_), &SoundServerStream::firstFill, this);
        answerCheck_ = pa_context_rttime_new(context_, pa_rtclock_now() + kAnswerCheckUsec,
                                             &SoundServerStream::checkAnswering, this);
    });
}

// The client checks the server at the next turn of the event loop, after what this
// turn read: an answer that waited while the loop's thread was kept from running is
// counted before the check. A suspended sink's server answers.
void SoundServerStream::checkAnswering(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self) {
    auto& owner = *static_cast<SoundServerStream*>(self);
    pa_mainloop_api_once(api, &SoundServerStream::checkAnsweringNow, self);
    pa_context_rttime_restart(owner.context_, event, pa_rtclock_now() + kAnswerCheckUsec);
}

void SoundServerStream::checkAnsweringNow(pa_mainloop_api*, void* self) {
    const auto& owner = *static_cast<SoundServerStream*>(self);
    if (owner.stream_ && !owner.lost_)
        owner.request_.client->checkAnswering();
}

void SoundServerStream::askForAnAnswer() {
    locked([this] { unref(pa_stream_update_timing_info(stream_, &SoundServerStream::answered, this)); });
}

void SoundServerStream::answered(pa_stream*, int success, void* self) {
    const auto& owner = *static_cast<SoundServerStream*>(self);
    if (success)
        owner.request_.client->answered();
}

void SoundServerStream::firstFill(pa_mainloop_api*, void* self) {
    auto& owner = *static_cast<SoundServerStream*>(self);
    if (owner.stream_ && pa_stream_get_state(owner.stream_) == PA_STREAM_READY)
        writeRequested(owner.stream_, pa_stream_writable_size(owner.stream_), self);
}

void SoundServerStream::askPosition() {
    locked([this] { unref(pa_stream_update_timing_info(stream_, &SoundServerStream::timingUpdated, this)); });
}

bool SoundServerStream::hold(AVAudioFrameCount frames) {
    bool asked = false;
    locked([&] {
        const pa_buffer_attr buffer = attributes(frames);
        pa_operation* operation = pa_stream_set_buffer_attr(stream_, &buffer, &SoundServerStream::bufferChanged, this);
        unref(operation);
        asked = operation != nullptr;
    });
    return asked;
}

void SoundServerStream::overwrite(std::uint64_t from, const float* interleaved, AVAudioFrameCount frames) {
    locked([&] {
        pa_stream_write(stream_, interleaved, frames * frameBytes_, nullptr,
                        static_cast<std::int64_t>(from * frameBytes_), PA_SEEK_ABSOLUTE);
    });
}

void SoundServerStream::flush() {
    locked([this] { unref(pa_stream_flush(stream_, nullptr, nullptr)); });
}

void SoundServerStream::drain() {
    locked([this] {
        soundEnded_ = true;
        draining_ = true;
        unref(pa_stream_drain(stream_, &SoundServerStream::drainedOut, this));
        // A drain the server never answers (its sink suspended once the fade was
        // placed) is given up once all it holds, and two of its sink's blocks, would
        // have played.
        pa_usec_t bound = 0;
        if (const pa_buffer_attr* held = pa_stream_get_buffer_attr(stream_))
            bound += pa_bytes_to_usec(held->tlength, pa_stream_get_sample_spec(stream_));
        if (const pa_timing_info* timing = pa_stream_get_timing_info(stream_))
            bound += 2 * sinkBlock(*timing);
        drainBound_ = pa_context_rttime_new(context_, pa_rtclock_now() + bound, &SoundServerStream::drainGivenUp, this);
    });
}

void SoundServerStream::pause() {
    locked([this] {
        soundEnded_ = true;
        unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
    });
}

bool SoundServerStream::endDrain() {
    if (drainBound_)
        pa_threaded_mainloop_get_api(mainloop_)->time_free(std::exchange(drainBound_, nullptr));
    return draining_.exchange(false);
}

void SoundServerStream::openFailed() {
    opening_ = Opening::Failed;
    pa_threaded_mainloop_signal(mainloop_, 0);
}

void SoundServerStream::lostServer(const char* why, bool ended) {
    // A stream given up while opening is no one's to report.
    if (lost_ || opening_ != Opening::Ready)
        return;
    lost_ = true;
    if (ended)
        request_.client->ended(why);
    else
        request_.client->failed(why);
}

void SoundServerStream::failedWhile(Opening opening) {
    if (opening == Opening::Waiting) {
        openFailed();
        return;
    }
    // The connection fails before its streams do: a stream that fails on a connection
    // still up was ended by the server (killed, or its sink gone).
    const bool connected = PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
    lostServer(pa_strerror(pa_context_errno(context_)), connected);
}

void SoundServerStream::contextStateChanged(pa_context* context, void* self) {
    auto& owner = *static_cast<SoundServerStream*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state)) {
        owner.failedWhile(owner.opening_);
        return;
    }
    if (state != PA_CONTEXT_READY || owner.stream_ || owner.opening_ != Opening::Waiting)
        return;
    // The library refuses a format it cannot play: no stream then.
    const SampleFormat format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(owner.request_.sampleRate),
                              static_cast<std::uint8_t>(owner.request_.channels)};
    owner.stream_ = pa_stream_new(context, "Playback", &format, nullptr);
    if (!owner.stream_) {
        owner.openFailed();
        return;
    }
    pa_stream_set_state_callback(owner.stream_, &SoundServerStream::streamStateChanged, self);
    pa_stream_set_write_callback(owner.stream_, &SoundServerStream::writeRequested, self);
    pa_stream_set_underflow_callback(owner.stream_, &SoundServerStream::ranDry, self);
    const pa_buffer_attr buffer = owner.attributes(owner.request_.heldFrames);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(owner.stream_, nullptr, &buffer, flags, nullptr, nullptr) < 0)
        owner.openFailed();
}

void SoundServerStream::streamStateChanged(pa_stream* stream, void* self) {
    auto& owner = *static_cast<SoundServerStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (!PA_STREAM_IS_GOOD(state)) {
        owner.failedWhile(owner.opening_);
    } else if (state == PA_STREAM_READY && owner.opening_ == Opening::Waiting) {
        // The server may grant less than was asked.
        if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream))
            owner.request_.client->holds(static_cast<AVAudioFrameCount>(granted->tlength / owner.frameBytes_));
        owner.opening_ = Opening::Ready;
        pa_threaded_mainloop_signal(owner.mainloop_, 0);
    }
}

void SoundServerStream::connectionTimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto& owner = *static_cast<SoundServerStream*>(self);
    if (owner.opening_ == Opening::Waiting)
        owner.opening_ = Opening::TimedOut;
    pa_threaded_mainloop_signal(owner.mainloop_, 0);
}

void SoundServerStream::writeRequested(pa_stream* stream, std::size_t bytes, void* self) {
    const auto& owner = *static_cast<SoundServerStream*>(self);
    // Nothing is rendered before start(), when the client may not be ready for it;
    // once draining or corked, what it holds is all there is to play.
    if (!owner.started_ || owner.soundEnded_)
        return;
    while (bytes >= owner.frameBytes_) {
        // Rendered straight into the library's buffer, which it sends without a copy.
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data)
            return;
        const auto frames = static_cast<AVAudioFrameCount>(size / owner.frameBytes_);
        if (frames == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        // After Stop the client needs only the fade kept back sent: the server holds
        // what it has.
        const AVAudioFrameCount needed = owner.request_.client->write(static_cast<float*>(data), frames);
        if (needed == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        if (pa_stream_write(stream, data, needed * owner.frameBytes_, nullptr, 0, PA_SEEK_RELATIVE) < 0 ||
            needed < frames)
            return;
        bytes -= frames * owner.frameBytes_;
    }
}

void SoundServerStream::ranDry(pa_stream*, void* self) {
    static_cast<SoundServerStream*>(self)->request_.client->ranDry();
}

void SoundServerStream::bufferChanged(pa_stream* stream, int, void* self) {
    const auto& owner = *static_cast<SoundServerStream*>(self);
    // What the server granted, which may be less than was asked.
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream);
    if (granted)
        owner.request_.client->holds(static_cast<AVAudioFrameCount>(granted->tlength / owner.frameBytes_));
}

void SoundServerStream::timingUpdated(pa_stream* stream, int success, void* self) {
    const auto& owner = *static_cast<SoundServerStream*>(self);
    const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    AudioOutputDevice::Stream::Position position;
    if (timing) {
        const double rate = owner.request_.sampleRate;
        // The server's word: its sink runs, the stream is neither corked nor run dry.
        position.playing = timing->playing != 0;
        position.taken = static_cast<std::uint64_t>(std::max<std::int64_t>(timing->read_index, 0)) / owner.frameBytes_;
        if (position.playing)
            position.takenSinceAnswer =
                static_cast<std::uint64_t>(double(pa_timeval_age(&timing->timestamp)) * rate / PA_USEC_PER_SEC);
        position.sinkBlock = static_cast<AVAudioFrameCount>(double(sinkBlock(*timing)) * rate / PA_USEC_PER_SEC);
    }
    owner.request_.client->positionKnown(position);
}

void SoundServerStream::drainedOut(pa_stream*, int, void* self) {
    auto& owner = *static_cast<SoundServerStream*>(self);
    if (owner.endDrain())
        owner.request_.client->drained();
}

// What the server still holds would play whenever its sink resumes: it goes, the
// stream asks for nothing more, and the drain is over.
void SoundServerStream::drainGivenUp(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto& owner = *static_cast<SoundServerStream*>(self);
    if (!owner.endDrain())
        return;
    unref(pa_stream_flush(owner.stream_, nullptr, nullptr));
    unref(pa_stream_cork(owner.stream_, 1, nullptr, nullptr));
    owner.request_.client->drained();
}
