#include "platform/ui/MainLoopPump.h"

#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cmath>

namespace platform {

MainLoopPump::MainLoopPump() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { turn(); });
    // A queued call to the timer, so the restart happens on the main thread; one
    // still queued when the pump goes is dropped with the timer.
    RunLoop::main().setWakeHandler([this] {
        QMetaObject::invokeMethod(&timer_, [this] { timer_.start(0); }, Qt::QueuedConnection);
    });
    timer_.start(0);
}

MainLoopPump::~MainLoopPump() { RunLoop::main().setWakeHandler(nullptr); }

void MainLoopPump::turn() {
    ++turns_;
    RunLoop::main().runDue();
    const double wait = RunLoop::main().secondsUntilNextEvent();
    timer_.start(static_cast<int>(std::clamp(std::ceil(wait * 1000.0), 0.0, RunLoop::kIdleSeconds * 1000.0)));
}

} // namespace platform
