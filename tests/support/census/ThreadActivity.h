// What the kernel says of how the other threads of this process ran, so that a
// span of a test can be told to have run beside another thread that ran too.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace test_support {

// A thread's processor time, how many times it was scheduled, and whether it is
// running now.
struct ThreadActivity {
    unsigned long long processorNanoseconds = 0;
    unsigned long long timesScheduled = 0;
    bool running = false;

    bool operator==(const ThreadActivity&) const = default;
};

// Every thread of this process but the calling one, by its id. A thread whose
// files cannot be read (one ending, or a kernel that keeps no such count) counts
// as running.
inline std::map<pid_t, ThreadActivity> otherThreads() {
    const pid_t self = ::gettid();
    std::map<pid_t, ThreadActivity> threads;
    std::error_code error;
    for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
         task.increment(error)) {
        const pid_t id = static_cast<pid_t>(std::stol(task->path().filename().string()));
        if (id == self)
            continue;
        ThreadActivity activity;
        unsigned long long waitingNanoseconds = 0;
        std::ifstream schedule(task->path() / "schedstat");
        schedule >> activity.processorNanoseconds >> waitingNanoseconds >> activity.timesScheduled;
        std::ifstream status(task->path() / "stat");
        std::string line;
        std::getline(status, line);
        // The state follows the name's closing parenthesis: "<id> (<name>) <state> ...".
        const std::size_t nameEnd = line.rfind(')');
        activity.running = !schedule || nameEnd == std::string::npos || nameEnd + 2 >= line.size() ||
                           line[nameEnd + 2] == 'R';
        threads.emplace(id, activity);
    }
    return threads;
}

// Every other thread once none is running, or as they are after `bound`: a thread
// still finishing what it was handed runs into the next look, not past it, so what
// a span is judged to have woken does not hang on how fast the machine is.
inline std::map<pid_t, ThreadActivity> settledThreads(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto threads = otherThreads();
        bool running = false;
        for (const auto& [id, activity] : threads)
            running = running || activity.running;
        if (!running || std::chrono::steady_clock::now() >= deadline)
            return threads;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Whether a thread seen at both looks ran between them.
inline bool ranBetween(const ThreadActivity& before, const ThreadActivity& after) {
    return before.running || before != after;
}

// Whether another thread ran between the two looks: one was running at either, one
// came, or one was scheduled in between. A thread that ended in between does not
// count by its end: one that waited on something outside the process (a child it
// reaps) ends when that does, in whichever test then runs.
inline bool anotherThreadRan(const std::map<pid_t, ThreadActivity>& before,
                             const std::map<pid_t, ThreadActivity>& after) {
    for (const auto& [id, activity] : after) {
        const auto seen = before.find(id);
        if (seen == before.end() || ranBetween(seen->second, activity))
            return true;
    }
    return false;
}

} // namespace test_support
