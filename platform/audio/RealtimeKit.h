#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

namespace platform {

// What a silent system bus or a hung service costs at most per step: the bus's
// greeting and Hello together, and each call to the service.
inline constexpr std::chrono::milliseconds kRealtimeKitBound{1000};

// Asks RealtimeKit, the system service that grants real-time scheduling to desktop
// users' threads, to run `thread` (a kernel thread id of this process) at round-robin
// real-time `priority`, lowered to what the service allows. Sets RLIMIT_RTTIME first,
// as the service requires. Blocks for the bus's answer to a probe and three round trips
// to the service, each given up after `bound`: call it off the audio thread. False, with the reason in
// `why`, when there is no bus, the bus does not answer, there is no service, or it refused.
bool makeThreadRealtimeThroughRealtimeKit(pid_t thread, int priority, std::string& why,
                                          std::chrono::milliseconds bound = kRealtimeKitBound);

} // namespace platform
