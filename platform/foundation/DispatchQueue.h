#pragma once

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <type_traits>

namespace platform {

// Dispatch queues as the system expects them:
// - main(): serial, run by the main run loop; async work is never run inline.
// - a labelled serial queue: its own worker thread, work in submission order.
// - global(): concurrent, a small pool of worker threads.
// sync() runs the work on the queue and waits for it; called from the queue's
// own thread it runs the work inline instead of deadlocking.
class DispatchQueue {
public:
    using Work = std::function<void()>;

    static DispatchQueue& main();
    static DispatchQueue& global();

    explicit DispatchQueue(std::string label);
    ~DispatchQueue();  // finishes the queued work first
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const;

    void async(Work work);
    void syncVoid(const std::function<void()>& work);

    template <class F>
    auto sync(F&& work) -> std::invoke_result_t<F&> {
        using Result = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<Result>) {
            syncVoid(std::function<void()>(std::ref(work)));
        } else {
            std::optional<Result> result;
            syncVoid([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

    // Runs the work on this queue after `seconds` on the main run loop's clock;
    // dropped when the queue is gone by then.
    void asyncAfter(double seconds, Work work);

    bool isCurrent() const;

    class Executor;

private:
    explicit DispatchQueue(std::shared_ptr<Executor> executor);
    // Shared only with asyncAfter's pending timers, which hold it weakly.
    std::shared_ptr<Executor> executor_;
};

} // namespace platform
