#include "platform/foundation/RenderThread.h"

namespace platform {

namespace {
thread_local int renderScopeDepth = 0;
}

RenderThreadScope::RenderThreadScope() noexcept { ++renderScopeDepth; }
RenderThreadScope::~RenderThreadScope() { --renderScopeDepth; }

bool RenderThread::isCurrent() noexcept { return renderScopeDepth > 0; }

} // namespace platform
