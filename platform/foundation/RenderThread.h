#pragma once

#include <cstdint>

namespace platform {

// Marks the calling thread as a real-time render thread for the scope's lifetime.
// Console output and the print helpers check the mark and, on such a thread,
// hand their text to the preallocated render message queue instead of writing.
// Scopes nest; the render entry points of the audio code open one.
class RenderThreadScope {
public:
    RenderThreadScope() noexcept;
    ~RenderThreadScope();
    RenderThreadScope(const RenderThreadScope&) = delete;
    RenderThreadScope& operator=(const RenderThreadScope&) = delete;
};

class RenderThread {
public:
    static bool isCurrent() noexcept;
    // How many render passes (outermost scopes) have begun on any thread: the main
    // loop watches it to poll for render messages only while something renders.
    static std::uint64_t passes() noexcept;
};

} // namespace platform
