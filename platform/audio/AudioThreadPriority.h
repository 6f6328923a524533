#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <semaphore>
#include <string>
#include <thread>

// Gives an audio thread real-time priority. The thread asks the system itself, on
// its first callback; where the process may not set it (a desktop user has no
// RLIMIT_RTPRIO), a worker of its own asks RealtimeKit for it, as desktop audio
// clients do. One console line per process says which way the audio thread got its
// priority, or that neither did.
class AudioThreadPriority {
public:
    enum class Way { Direct, RealtimeKit, Refused };
    // Asks RealtimeKit to make a thread real-time; the D-Bus client by default.
    using RealtimeKitRequest = std::function<bool(pid_t thread, int priority, std::string& why)>;

    // A modest real-time priority, under the usual limits of a desktop's RealtimeKit (20).
    static constexpr int kPriority = 10;

    AudioThreadPriority();
    // Waits for a request to RealtimeKit under way (a bounded D-Bus round trip).
    ~AudioThreadPriority();
    AudioThreadPriority(const AudioThreadPriority&) = delete;
    AudioThreadPriority& operator=(const AudioThreadPriority&) = delete;

    // On the audio thread, on each callback: asks once. No allocation, one or two
    // system calls the first time, none after.
    void raiseCallingThread() noexcept;

    // Tests: the system refuses the thread's own request; RealtimeKit is asked through
    // `request` (empty restores the D-Bus client); the next device reports again.
    static void setDirectRequestRefusedForTesting(bool refused);
    static void setRealtimeKitForTesting(RealtimeKitRequest request);
    static void forgetReportForTesting();

private:
    static void report(Way way, const std::string& why = {});
    static void reportFromAudioThread(void* context, const Way& way);
    void askRealtimeKit();

    bool asked_ = false;  // the audio thread's
    std::atomic<pid_t> thread_{0};
    std::atomic<bool> ending_{false};
    std::binary_semaphore wake_{0};
    std::thread worker_;
};
