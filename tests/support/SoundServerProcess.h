#pragma once

#include "tests/support/PipeSinkCapture.h"
#include "tests/support/TemporaryFolder.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A sound server of the test's own: PulseAudio in a runtime folder and home of its
// own, with one sink, a pipe sink keeping time by the system clock, whose output the
// capture reads. For its lifetime the process's client library connects to it
// (PULSE_SERVER, its cookie and an empty client configuration); afterwards they are
// as they were. It touches no system daemon and starts no bus: the server's bus
// addresses lead nowhere, and it neither asks for real-time nor raises its priority.
// As root it warns that it should not run so, and runs.
//
//     SoundServerProcess server({"s16le", 2});
//     if (auto why = server.start(); !why.empty()) GTEST_SKIP() << why;
class SoundServerProcess {
public:
    struct Sink {
        std::string format = "s16le";  // the pipe sink's sample format: s16le, float32le, u8, ...
        unsigned channels = 2;
        std::size_t frameBytes() const;
    };
    struct PlaybackStream {
        unsigned index;
        bool corked;
        double heldSeconds;  // what the server holds of it, not yet taken by the sink
        // The same in frames, exactly: the server gives whole microseconds, each count
        // what it holds cut down to one, and a frame lasts longer than a microsecond.
        std::uint64_t heldFrames;
    };
    // A client's request of what a playback stream is to hold, as the server read it, in
    // frames: exactly those the server's milliseconds stand for (see bufferRequests()).
    struct BufferRequest {
        std::uint64_t targetFrames;
        // The server asks the client for more only once this much is missing.
        std::uint64_t minimumRequestFrames;

        // What the server grants a stream that asks it to adjust its sink's latency
        // (PA_STREAM_ADJUST_LATENCY), where the sink's latency came to
        // `sinkLatencyMicroseconds`: the target is the sink's latency and the stream's
        // buffer together, so the buffer is the rest of it, but never less than that
        // latency and two minimum requests; in the server's whole microseconds, rounded
        // up to a whole frame.
        std::uint64_t grantedFrames(std::uint64_t sinkLatencyMicroseconds) const;
    };
    static constexpr double kSampleRate = 48000.0;
    static constexpr const char* kSinkName = "captured";

    explicit SoundServerProcess(Sink sink);
    // Ends the server, as stop() does.
    ~SoundServerProcess();
    SoundServerProcess(const SoundServerProcess&) = delete;
    SoundServerProcess& operator=(const SoundServerProcess&) = delete;

    // Starts the server, also again after kill() or stop(), on the same socket and
    // FIFO, and waits until it answers. Empty when it does; else why not.
    std::string start();
    // SIGTERM, then SIGKILL if it has not gone within seconds; reaped.
    void stop();
    // SIGKILL, reaped: the socket stays where it was, and nothing answers on it.
    void kill();
    // SIGSTOP and SIGCONT: while frozen the system still accepts connections on its
    // socket, and the server answers none. freeze() returns once every thread of the
    // server has stopped.
    void freeze();
    void thaw();
    bool running() const { return pid_ > 0; }

    // Suspends the sink or resumes it; returns once the server has done it.
    bool suspendSink(bool suspended);
    // pactl with these arguments against this server: its output, or nothing when it failed.
    std::optional<std::string> control(const std::vector<std::string>& arguments) const;
    std::vector<PlaybackStream> playbackStreams() const;
    // Every request of what a playback stream is to hold, in order, as the server logged
    // it (when it took the stream, and each time the client asked it to hold more). The
    // client library's own record lags: it takes the server's later notices, which may
    // carry the target before the last. The server logs each length as its whole
    // microseconds in milliseconds to two places; a frame spans more than those places
    // leave open, so one frame count prints so, and a request whose numbers no frame
    // count prints is left out.
    std::vector<BufferRequest> bufferRequests() const;
    // The latency the sink was asked for by its streams, which sets the blocks it takes.
    std::optional<double> sinkLatencySeconds() const;
    // The same in the server's whole microseconds.
    std::optional<std::uint64_t> sinkLatencyMicroseconds() const;

    // "unix:" and the server's socket.
    const std::string& address() const { return address_; }
    const Sink& sink() const { return sink_; }
    PipeSinkCapture& capture() { return *capture_; }
    // The server's own lines (its warnings about running as root among them).
    std::string log() const;

private:
    std::vector<std::string> environment() const;

    Sink sink_;
    TemporaryFolder folder_;
    std::string address_;
    ScopedEnvironment clientEnvironment_;
    std::unique_ptr<PipeSinkCapture> capture_;
    pid_t pid_ = -1;
};

} // namespace test_support
