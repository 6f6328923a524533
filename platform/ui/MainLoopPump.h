#pragma once

#include <QTimer>

#include <cstdint>

namespace platform {

// Lets Qt's event loop serve the main run loop: a single-shot timer set to the
// next thing due, restarted at once when work is queued or a timer added from any
// thread, so that an idle application sleeps instead of polling. One at a time,
// on the main thread, for as long as the event loop runs.
class MainLoopPump {
public:
    MainLoopPump();
    ~MainLoopPump();
    MainLoopPump(const MainLoopPump&) = delete;
    MainLoopPump& operator=(const MainLoopPump&) = delete;

    // How often the pump has served the run loop.
    std::uint64_t turns() const { return turns_; }

private:
    void turn();

    QTimer timer_;
    std::uint64_t turns_ = 0;
};

} // namespace platform
