#include "shared/Common/PrintHelpers.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RenderThread.h"

#include <string>

namespace {

void printOnMainQueue(std::string_view text) {
    if (platform::RenderThread::isCurrent()) {
        platform::RenderMessageQueue::shared().tryPushText(text, platform::Console::Stream::Output, true);
        return;
    }
    platform::DispatchQueue::main().async([line = std::string(text)] { platform::Console::writeLine(line); });
}

} // namespace

void debugprint(std::string_view text) { printOnMainQueue(text); }
void safeprint(std::string_view text) { printOnMainQueue(text); }
