#include "foundation/Timer.h"

#include "foundation/RunLoop.h"

namespace platform {

Timer::Timer(double interval, bool repeats, Block block)
    : interval_(interval > 0.0 ? interval : 0.0001), repeats_(repeats), block_(std::move(block)) {}

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, Block block) {
    return scheduledTimer(RunLoop::main(), interval, repeats, std::move(block));
}

std::shared_ptr<Timer> Timer::scheduledTimer(RunLoop& runLoop, double interval, bool repeats, Block block) {
    auto timer = std::make_shared<Timer>(interval, repeats, std::move(block));
    runLoop.addTimer(timer);
    return timer;
}

void Timer::invalidate() { valid_ = false; }

void Timer::fire() {
    // The block may invalidate the timer or drop the last outside reference.
    auto keepAlive = shared_from_this();
    if (block_)
        block_(*this);
}

} // namespace platform
