#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

// Gives an audio thread real-time priority. The thread asks the system itself, on
// its first callback; where the process may not set it (a desktop user has no
// RLIMIT_RTPRIO), it asks the fair scheduler for short turns, which any thread may,
// and hands its id to the process's one RealtimeKit requester, a
// thread that starts with the first such refusal and asks RealtimeKit for it, as
// desktop audio clients do. Nothing waits for that request: neither the audio
// thread nor the owner's end. What a thread is given is its own: a thread it starts
// begins at the default policy and turn. One console line per process says which way
// the audio thread got its priority, or that neither did; a thread that ended before
// RealtimeKit answered leaves that line to the next.
class AudioThreadPriority {
public:
    enum class Way { Direct, RealtimeKit, Refused };
    // Asks RealtimeKit to make a thread real-time; the D-Bus client by default.
    using RealtimeKitRequest = std::function<bool(pid_t thread, int priority, std::string& why)>;

    // A modest real-time priority, under the usual limits of a desktop's RealtimeKit (20).
    static constexpr int kPriority = 10;
    // The turn on a core that a thread refused real-time asks the fair scheduler for.
    static constexpr std::chrono::microseconds kShortTurn{1000};

    // Starts nothing, and ends without waiting: a request under way goes on without it.
    AudioThreadPriority() = default;
    AudioThreadPriority(const AudioThreadPriority&) = delete;
    AudioThreadPriority& operator=(const AudioThreadPriority&) = delete;

    // On the audio thread, on each callback: asks once per thread. No allocation, no
    // lock; the first time the request to the system, and where it is refused the
    // thread's id and a wake-up of the requester; none after.
    void raiseCallingThread() noexcept;

    // Tests: the system refuses the thread's own request; RealtimeKit is asked through
    // `request` (empty restores the D-Bus client); the next device reports again. The
    // last two first let the requests already handed over finish with what asked them.
    static void setDirectRequestRefusedForTesting(bool refused);
    static void setRealtimeKitForTesting(RealtimeKitRequest request);
    static void forgetReportForTesting();
};
