/*
 * Hands console lines over to the main queue, or to the render message queue when called on a
 * render thread, and turns payload bytes into short text for such lines.
 */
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
    // The text is copied into the closure because the caller's view may be gone by the time the
    // main queue runs it.
    platform::DispatchQueue::main().async([line = std::string(text)] { platform::Console::writeLine(line); });
}

} // namespace

void debugprint(std::string_view text) { printOnMainQueue(text); }
void safeprint(std::string_view text) { printOnMainQueue(text); }

std::string shownPayload(std::span<const std::uint8_t> bytes, PayloadForm show) {
    // With the limit of 64, a payload of 64 bytes is shown whole, while one of 65 shows its first
    // 64 followed by "(65 bytes)".
    if (bytes.size() <= kShownPayloadBytes) return show(bytes);
    return show(bytes.first(kShownPayloadBytes)) + " … (" + std::to_string(bytes.size()) + " bytes)";
}

std::string decimalBytes(std::span<const std::uint8_t> bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(bytes[i]);
    }
    return text + "]";
}
