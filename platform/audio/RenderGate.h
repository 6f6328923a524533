#pragma once

#include <atomic>
#include <thread>

namespace platform {

// Lets render calls through while open. close() shuts it and waits until the
// calls already through have left, so that what they use may be freed or built
// anew; open() lets calls through again. A render thread never waits here: a
// call that finds the gate shut is refused (its Pass is false). close() and
// open() belong to the thread that allocates and releases render resources.
class RenderGate {
public:
    class Pass {
    public:
        explicit Pass(RenderGate& gate) noexcept : gate_(&gate) {
            // Both sides use sequential consistency: either close() sees this call
            // inside, or this call sees the gate shut.
            gate.inside_.fetch_add(1, std::memory_order_seq_cst);
            if (!gate.open_.load(std::memory_order_seq_cst))
                leave();
        }
        ~Pass() { leave(); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        explicit operator bool() const noexcept { return gate_ != nullptr; }

    private:
        void leave() noexcept {
            if (gate_)
                gate_->inside_.fetch_sub(1, std::memory_order_release);
            gate_ = nullptr;
        }
        RenderGate* gate_;
    };

    bool isOpen() const noexcept { return open_.load(std::memory_order_seq_cst); }
    void open() noexcept { open_.store(true, std::memory_order_seq_cst); }
    void close() noexcept {
        open_.store(false, std::memory_order_seq_cst);
        while (inside_.load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
    }

private:
    std::atomic<bool> open_{false};
    std::atomic<int> inside_{0};
};

} // namespace platform
