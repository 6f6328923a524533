#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// Asks RealtimeKit, the system service that grants real-time scheduling to desktop
// users' threads, to run `thread` (a kernel thread id of this process) at round-robin
// real-time `priority`, lowered to what the service allows. Sets RLIMIT_RTTIME first,
// as the service requires. Blocks for a D-Bus round trip (bounded): call it off the
// audio thread. False, with the reason in `why`, when there is no bus, no service, or
// it refused.
bool makeThreadRealtimeThroughRealtimeKit(pid_t thread, int priority, std::string& why);

} // namespace platform
