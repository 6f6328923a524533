#include "platform/ui/MainLoopPump.h"

#include "platform/foundation/RunLoop.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace platform {

MainLoopPump::MainLoopPump() {
    const int descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (descriptor < 0)
        return;
    // Called under the run loop's lock, which clearWakeHandler() takes too: no
    // write outlives the descriptor.
    if (!RunLoop::main().setWakeHandler(this, [descriptor] {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(descriptor, &one, sizeof one);
        })) {
        ::close(descriptor);
        return;
    }
    wakeDescriptor_ = descriptor;
    wakeNotifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    QObject::connect(wakeNotifier_.get(), &QSocketNotifier::activated, wakeNotifier_.get(), [this] { woken(); });
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { turn(); });
    timer_.start(0);
}

MainLoopPump::~MainLoopPump() {
    if (!isServing())
        return;
    RunLoop::main().clearWakeHandler(this);
    wakeNotifier_.reset();
    ::close(wakeDescriptor_);
}

void MainLoopPump::woken() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(wakeDescriptor_, &count, sizeof count);
    turn();
}

void MainLoopPump::turn() {
    ++turns_;
    RunLoop::main().runDue();
    const double wait = RunLoop::main().secondsUntilNextEvent();
    timer_.start(static_cast<int>(std::clamp(std::ceil(wait * 1000.0), 0.0, RunLoop::kIdleSeconds * 1000.0)));
}

} // namespace platform
