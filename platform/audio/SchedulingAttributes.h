#pragma once

#include <cstdint>

// The kernel's struct sched_attr in its first version, as sched_setattr(2) takes it
// and sched_getattr(2) gives it; the C library does not declare it.
struct SchedulingAttributes {
    // In `flags`: a thread that this one starts begins at the default policy and turn.
    static constexpr std::uint64_t kResetOnFork = 0x01;

    std::uint32_t size = sizeof(SchedulingAttributes);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};
static_assert(sizeof(SchedulingAttributes) == 48, "the kernel's first version of sched_attr");
