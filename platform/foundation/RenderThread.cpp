/*
 * Counts scope nesting per thread, so a thread is marked while its depth is above zero, and adds
 * one to a process-wide pass count when the depth leaves zero.
 */
#include "platform/foundation/RenderThread.h"

#include <atomic>

namespace platform {

namespace {
thread_local int renderScopeDepth = 0;
std::atomic<std::uint64_t> renderPasses{0};
} // namespace

RenderThreadScope::RenderThreadScope() noexcept {
    if (renderScopeDepth++ == 0)
        renderPasses.fetch_add(1, std::memory_order_relaxed);
}
RenderThreadScope::~RenderThreadScope() { --renderScopeDepth; }

bool RenderThread::isCurrent() noexcept { return renderScopeDepth > 0; }

std::uint64_t RenderThread::passes() noexcept { return renderPasses.load(std::memory_order_relaxed); }

} // namespace platform
