#include "platform/audio/AudioThreadPriority.h"

#include "platform/audio/RealtimeKit.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace {

std::atomic<bool> directRefusedForTesting{false};
std::atomic<bool> reported{false};
std::mutex realtimeKitMutex;
AudioThreadPriority::RealtimeKitRequest realtimeKitForTesting;

// Within what the system allows this process, where it says.
int directPriority() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        return std::min<int>(AudioThreadPriority::kPriority, static_cast<int>(limit.rlim_cur));
    return AudioThreadPriority::kPriority;
}

bool askDirectly() noexcept {
    if (directRefusedForTesting.load())
        return false;
    sched_param parameters{};
    parameters.sched_priority = directPriority();
    return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &parameters) == 0;
}

} // namespace

void AudioThreadPriority::reportFromAudioThread(void*, const Way& way) { report(way); }

AudioThreadPriority::AudioThreadPriority() : worker_([this] { askRealtimeKit(); }) {}

AudioThreadPriority::~AudioThreadPriority() {
    ending_.store(true);
    wake_.release();
    worker_.join();
}

void AudioThreadPriority::raiseCallingThread() noexcept {
    if (asked_)
        return;
    asked_ = true;
    if (askDirectly()) {
        // The line is printed on the main loop: this thread neither allocates nor writes.
        platform::RenderMessageQueue::shared().tryPost(&reportFromAudioThread, nullptr, Way::Direct);
        return;
    }
    thread_.store(::gettid());
    wake_.release();
}

void AudioThreadPriority::askRealtimeKit() {
    wake_.acquire();
    if (ending_.load())
        return;
    RealtimeKitRequest request;
    {
        std::lock_guard lock(realtimeKitMutex);
        request = realtimeKitForTesting;
    }
    if (!request)
        request = &platform::makeThreadRealtimeThroughRealtimeKit;
    std::string why;
    report(request(thread_.load(), kPriority, why) ? Way::RealtimeKit : Way::Refused, why);
}

void AudioThreadPriority::report(Way way, const std::string& why) {
    if (reported.exchange(true))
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

void AudioThreadPriority::setDirectRequestRefusedForTesting(bool refused) { directRefusedForTesting.store(refused); }

void AudioThreadPriority::setRealtimeKitForTesting(RealtimeKitRequest request) {
    std::lock_guard lock(realtimeKitMutex);
    realtimeKitForTesting = std::move(request);
}

void AudioThreadPriority::forgetReportForTesting() { reported.store(false); }
