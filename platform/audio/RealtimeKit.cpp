#include "platform/audio/RealtimeKit.h"

namespace platform {

// Placeholder until the D-Bus client lands.
bool makeThreadRealtimeThroughRealtimeKit(pid_t, int, std::string& why) {
    why = "no RealtimeKit client";
    return false;
}

} // namespace platform
