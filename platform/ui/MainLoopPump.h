#pragma once

#include <QTimer>

#include <cstdint>
#include <memory>

class QSocketNotifier;

namespace platform {

// Lets Qt's event loop serve the main run loop: a single-shot timer set to the
// next thing due, so that an idle application sleeps instead of polling. Work
// queued or a timer added from any thread wakes it through an eventfd that Qt
// watches: a plain write and read, which the thread sanitizer sees as the
// hand-over it is (it cannot see inside Qt's own queues). Where no eventfd can
// be had (descriptors exhausted) it says so once and turns every
// RunLoop::kRenderPollSeconds instead.
//
// On the main thread, for as long as the event loop runs. One serves the loop at
// a time: pumps made while one serves (a nested UIApplicationMain, a benchmark
// beside the application) wait in line, and the oldest takes over when the
// serving one goes.
class MainLoopPump {
public:
    MainLoopPump();
    ~MainLoopPump();
    MainLoopPump(const MainLoopPump&) = delete;
    MainLoopPump& operator=(const MainLoopPump&) = delete;

    bool isServing() const { return serving_; }
    // How often the pump has served the run loop.
    std::uint64_t turns() const { return turns_; }

private:
    void serve();
    void openWakeUp();
    void stopServing();
    void turn();
    void woken();

    QTimer timer_;
    bool serving_ = false;
    int wakeDescriptor_ = -1;
    std::unique_ptr<QSocketNotifier> wakeNotifier_;
    std::uint64_t turns_ = 0;
};

} // namespace platform
