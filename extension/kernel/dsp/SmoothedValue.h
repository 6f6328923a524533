#pragma once

// A value that glides linearly to a new target over a fixed number of frames, and
// lands on it exactly. `snapTo` jumps without a glide (a fresh start). Render thread.
class SmoothedValue {
public:
    static constexpr int kGlideFrames = 256;

    void snapTo(float value) noexcept
    {
        current_ = target_ = value;
        step_ = 0.f;
        remaining_ = 0;
    }

    void setTarget(float value) noexcept
    {
        if (value == target_)
            return;
        target_ = value;
        step_ = (target_ - current_) / float(kGlideFrames);
        remaining_ = kGlideFrames;
    }

    // The value for the next frame.
    float next() noexcept
    {
        if (remaining_ == 0)
            return current_;
        current_ = --remaining_ == 0 ? target_ : current_ + step_;
        return current_;
    }

    bool isGliding() const noexcept { return remaining_ > 0; }
    float value() const noexcept { return current_; }
    float target() const noexcept { return target_; }

private:
    float current_ = 0.f;
    float target_ = 0.f;
    float step_ = 0.f;
    int remaining_ = 0;
};
