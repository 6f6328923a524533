#pragma once

#include <memory>

namespace platform {

// Time in seconds for run loops and timers.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    virtual bool isManual() const { return false; }
};

// Monotonic wall time.
class SystemClock final : public Clock {
public:
    double now() const override;
};

// Time that moves only when told to: tests drive timers with it and never sleep.
class ManualClock final : public Clock {
public:
    double now() const override { return now_; }
    bool isManual() const override { return true; }
    void setNow(double seconds) { now_ = seconds; }

private:
    double now_ = 0.0;
};

} // namespace platform
