#include "platform/ui/MainLoopPump.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

namespace {

// The pumps in the order they were made; the first serves. Main thread only.
std::vector<MainLoopPump*>& pumpsInLine() {
    static std::vector<MainLoopPump*> pumps;
    return pumps;
}

// Written on the loop's first turn: where descriptors ran out, the less that runs
// before the caller can free some, the better.
void sayItTurnsOnATimer(const std::string& why) {
    RunLoop::main().enqueue([line = "MainLoopPump: No wake-up for the main loop (" + why + "), it turns every " +
                                    std::to_string(int(RunLoop::kRenderPollSeconds * 1000.0)) + " ms instead."] {
        Console::writeLine(line);
    });
}

} // namespace

// A pump may be made while every descriptor is taken. The sanitizer's type check
// probes the vtable of a type it has not met before through a pipe; with no
// descriptor for one it reports the timer, whole and alive, as having an invalid
// vtable. The constructor and serve() are where the timer is used then.
__attribute__((no_sanitize("vptr"))) MainLoopPump::MainLoopPump() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { turn(); });
    auto& line = pumpsInLine();
    line.push_back(this);
    if (line.front() == this)
        serve();
}

MainLoopPump::~MainLoopPump() {
    const bool wasServing = serving_;
    stopServing();
    auto& line = pumpsInLine();
    std::erase(line, this);
    if (wasServing && !line.empty())
        line.front()->serve();
}

__attribute__((no_sanitize("vptr"))) void MainLoopPump::serve() {
    openWakeUp();
    serving_ = true;
    timer_.start(0);
}

void MainLoopPump::openWakeUp() {
    const int descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (descriptor < 0) {
        sayItTurnsOnATimer(std::string("eventfd: ") + std::strerror(errno));
        return;
    }
    // Called under the run loop's lock, which clearWakeHandler() takes too: no
    // write outlives the descriptor.
    if (!RunLoop::main().setWakeHandler(this, [descriptor] {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(descriptor, &one, sizeof one);
        })) {
        ::close(descriptor);
        sayItTurnsOnATimer("another owner holds it");
        return;
    }
    wakeDescriptor_ = descriptor;
    wakeNotifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    QObject::connect(wakeNotifier_.get(), &QSocketNotifier::activated, wakeNotifier_.get(), [this] { woken(); });
}

void MainLoopPump::stopServing() {
    serving_ = false;
    timer_.stop();
    if (wakeDescriptor_ < 0)
        return;
    RunLoop::main().clearWakeHandler(this);
    wakeNotifier_.reset();
    ::close(wakeDescriptor_);
    wakeDescriptor_ = -1;
}

void MainLoopPump::woken() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(wakeDescriptor_, &count, sizeof count);
    turn();
}

void MainLoopPump::turn() {
    ++turns_;
    RunLoop::main().runDue();
    // Without a wake-up, work queued meanwhile waits for the next turn.
    const double longest = wakeDescriptor_ >= 0 ? RunLoop::kIdleSeconds : RunLoop::kRenderPollSeconds;
    const double wait = RunLoop::main().secondsUntilNextEvent();
    timer_.start(static_cast<int>(std::clamp(std::ceil(wait * 1000.0), 0.0, longest * 1000.0)));
}

} // namespace platform
