#include "platform/audio/AudioThreadPriority.h"

#include "platform/audio/RealtimeKit.h"
#include "platform/audio/SchedulingAttributes.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace {

std::atomic<bool> directRefusedForTesting{false};
std::atomic<bool> reported{false};
// Like the render scope's depth, in the static TLS block of a library loaded with the
// program: its first use on a thread allocates nothing.
thread_local bool raisedThisThread = false;

// Within what the system allows this process, where it says.
int directPriority() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        return std::min<int>(AudioThreadPriority::kPriority, static_cast<int>(limit.rlim_cur));
    return AudioThreadPriority::kPriority;
}

// What the audio thread is given is its own: a thread it starts (a render function's
// helper, a library's) begins at the default policy and turn again, as RealtimeKit
// also has it, so that nothing else keeps the audio thread's place.
bool setCallingThread(SchedulingAttributes attributes) noexcept {
    attributes.flags |= SchedulingAttributes::kResetOnFork;
    return ::syscall(SYS_sched_setattr, ::gettid(), &attributes, 0u) == 0;
}

bool askDirectly() noexcept {
    if (directRefusedForTesting.load())
        return false;
    SchedulingAttributes attributes;
    attributes.policy = SCHED_FIFO;
    attributes.priority = static_cast<std::uint32_t>(directPriority());
    return setCallingThread(attributes);
}

// Where real-time is refused, a short turn from the fair scheduler. Since Linux 6.12
// any thread may shorten its own, and one that wakes with a shorter turn than the
// thread on its core has the earlier deadline: it runs at once, rather than after
// the busy threads' turns of about 3 ms each, which on a core shared with a few of
// them eat the time the server leaves it for a request. Rendering a request takes
// a fraction of the turn. Nothing else changes: the same policy and nice value.
// Older kernels take the request and keep nothing of it.
void askForShortTurns() noexcept {
    const pid_t self = ::gettid();
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self));
    if (errno != 0)
        return;
    SchedulingAttributes attributes;
    attributes.policy = SCHED_OTHER;
    attributes.nice = nice;
    attributes.runtime = static_cast<std::uint64_t>(
        std::chrono::nanoseconds(AudioThreadPriority::kShortTurn).count());
    setCallingThread(attributes);
}

// What an audio thread hands the requester: its id in a free slot, and a wake-up.
// Built before any code runs and never destroyed, so that an audio thread and the
// requester may use it at any time, also while the process ends.
struct HandOver {
    std::atomic<pid_t> threads[16];  // 0: free
    std::atomic<unsigned> handed{0};  // threads handed over, ever; the requester waits on it
    std::atomic<bool> started{false};
    std::atomic<unsigned> outstanding{0};  // handed over and not yet answered
};
static_assert(std::is_trivially_destructible_v<HandOver>);
constinit HandOver handOver;

// What the requester shares with the main thread and the tests; never destroyed.
struct Shared {
    std::mutex requestMutex;
    AudioThreadPriority::RealtimeKitRequest requestForTesting;
    std::mutex reportMutex;
    bool ending = false;  // the console may be gone
};

Shared& shared() {
    static Shared* const made = new Shared;
    return *made;
}

// One line per process, whichever thread tells first.
void report(AudioThreadPriority::Way way, const std::string& why = {}) {
    using Way = AudioThreadPriority::Way;
    if (reported.exchange(true))
        return;
    const std::lock_guard lock(shared().reportMutex);
    if (shared().ending)
        return;
    switch (way) {
    case Way::Direct:
        platform::Console::writeLine("AVAudioEngine: The audio thread runs at real-time priority, set by the process "
                                     "itself.");
        return;
    case Way::RealtimeKit:
        platform::Console::writeLine("AVAudioEngine: The audio thread runs at real-time priority, granted by "
                                     "RealtimeKit.");
        return;
    case Way::Refused:
        platform::Console::writeLine("AVAudioEngine: The system refused real-time scheduling, and so did "
                                     "RealtimeKit (" + why + "); the audio thread runs at normal priority and the "
                                     "output widens when it runs dry.");
        return;
    }
}

void reportFromAudioThread(void*, const AudioThreadPriority::Way& way) { report(way); }

void finished() noexcept {
    handOver.outstanding.fetch_sub(1);
    handOver.outstanding.notify_all();
}

// A thread handed over, as the requester follows it: its entry in /proc, which
// stays with that thread (a later thread given the same id has another), so that
// after a slow answer it can tell whether the thread still runs. Where /proc
// cannot say, the thread is taken to run.
class HandedOverThread {
public:
    explicit HandedOverThread(pid_t thread)
        : entry_(::open(("/proc/self/task/" + std::to_string(thread)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
          gone_(entry_ < 0 && errno == ENOENT && ::access("/proc/self/task", F_OK) == 0) {}
    ~HandedOverThread() {
        if (entry_ >= 0)
            ::close(entry_);
    }
    HandedOverThread(const HandedOverThread&) = delete;
    HandedOverThread& operator=(const HandedOverThread&) = delete;

    bool hasEnded() const { return gone_ || (entry_ >= 0 && ::faccessat(entry_, "stat", F_OK, 0) != 0); }

private:
    const int entry_;
    const bool gone_;
};

// The process's one requester of real-time priority from RealtimeKit: it asks for
// each thread handed over in turn. A thread that ended before RealtimeKit answered
// (a Play stopped at once) was not refused, whatever the answer says (RealtimeKit
// finds no such thread): nothing is said of it, and the line stays for the next.
// A refusal that came just before the thread ended goes unsaid too; the next
// thread hears it again. It is never joined, least of all when the process
// ends, since a request may wait on the bus (up to its bounds) and nothing the user
// does may wait for that. That is safe because it touches only what outlives it: the
// hand-over and the shared state are never destroyed; the console, only under
// reportMutex, which the process's end takes first (see start()); and Qt DBus, which
// closes its connections at the end itself, which ends a call under way with an error.
[[noreturn]] void serveRequests() {
    ::pthread_setname_np(::pthread_self(), "realtimekit");
    for (;;) {
        // Read before the slots are, so that a thread handed over meanwhile ends the wait.
        const unsigned seen = handOver.handed.load();
        for (std::atomic<pid_t>& slot : handOver.threads) {
            const pid_t thread = slot.exchange(0);
            if (thread == 0)
                continue;
            const HandedOverThread handed(thread);
            if (handed.hasEnded()) {
                finished();
                continue;
            }
            AudioThreadPriority::RealtimeKitRequest request;
            {
                const std::lock_guard lock(shared().requestMutex);
                request = shared().requestForTesting;
            }
            std::string why;
            const bool granted = request ? request(thread, AudioThreadPriority::kPriority, why)
                                         : platform::makeThreadRealtimeThroughRealtimeKit(
                                               thread, AudioThreadPriority::kPriority, why);
            if (granted)
                report(AudioThreadPriority::Way::RealtimeKit);
            else if (!handed.hasEnded())
                report(AudioThreadPriority::Way::Refused, why);
            finished();
        }
        handOver.handed.wait(seen);
    }
}

void endReports() {
    const std::lock_guard lock(shared().reportMutex);
    shared().ending = true;
}

void start() {
    if (handOver.started.exchange(true))
        return;
    // The console exists before the hook is registered, so the hook runs before it goes.
    platform::Console::sink();
    std::atexit(&endReports);
    std::thread(&serveRequests).detach();
}

void startOnMainLoop(void*, const char&) { start(); }

// Audio thread: no allocation, no lock; the requester is started by the main loop.
void handOverForRealtimeKit(pid_t thread) noexcept {
    handOver.outstanding.fetch_add(1);
    for (std::atomic<pid_t>& slot : handOver.threads) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, thread)) {
            handOver.handed.fetch_add(1);
            handOver.handed.notify_one();
            if (!handOver.started.load())
                platform::RenderMessageQueue::shared().tryPost(&startOnMainLoop, nullptr, char{});
            return;
        }
    }
    finished();  // more threads wait than there are slots: this one plays at normal priority
}

// Tests: lets every request handed over finish, with the request that was in force.
void settleForTesting() {
    if (handOver.outstanding.load() != 0)
        start();  // the main loop may not run
    for (unsigned left = handOver.outstanding.load(); left != 0; left = handOver.outstanding.load())
        handOver.outstanding.wait(left);
}

} // namespace

void AudioThreadPriority::raiseCallingThread() noexcept {
    if (raisedThisThread)
        return;
    raisedThisThread = true;
    if (askDirectly()) {
        // The line is printed on the main loop: this thread neither allocates nor writes.
        platform::RenderMessageQueue::shared().tryPost(&reportFromAudioThread, nullptr, Way::Direct);
        return;
    }
    askForShortTurns();
    handOverForRealtimeKit(::gettid());
}

void AudioThreadPriority::setDirectRequestRefusedForTesting(bool refused) { directRefusedForTesting.store(refused); }

void AudioThreadPriority::setRealtimeKitForTesting(RealtimeKitRequest request) {
    settleForTesting();
    const std::lock_guard lock(shared().requestMutex);
    shared().requestForTesting = std::move(request);
}

void AudioThreadPriority::forgetReportForTesting() {
    settleForTesting();
    reported.store(false);
}
