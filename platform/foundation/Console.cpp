/*
 * Routes console text to one process-wide sink. Ordinary threads write under the sink slot's
 * mutex, while a render thread only pushes the text into the render message queue and leaves that
 * mutex alone; queued text reaches the sink through writeDirect. The printf forms fill a stack
 * buffer first and then take the same route. quoted and shown make outside text fit for one line,
 * both by way of appendShown.
 */
#include "platform/foundation/Console.h"

#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/UTF8.h"

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <utility>

namespace platform {

namespace {

// Keeps empty lines in between: "a\n\nb\n" gives "a", "" and "b". The loop ends once start reaches
// the size, so a final line feed adds no piece and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<ConsoleSink> sink = std::make_shared<StandardStreamsSink>();
};

SinkSlot& sinkSlot() {
    static SinkSlot slot;
    return slot;
}

// vsnprintf answers the length the whole text would have had, so size is clamped to what the
// buffer holds without its terminating zero, and longer text is cut.
void vformatted(Console::Stream stream, const char* format, va_list arguments) {
    char buffer[RenderMessageQueue::kPayloadBytes];
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    if (length < 0)
        return;
    const auto size = std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer - 1);
    Console::write(std::string_view(buffer, size), stream);
}

// C1 controls, the line and paragraph separators, and the marks, embeddings,
// overrides and isolates that reorder what a terminal shows.
bool breaksOrReorders(char32_t point) {
    return (point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029 || point == 0x061C ||
           point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

} // namespace

namespace {

// Appends the first character of `text` as a line shows it (a byte that begins
// no UTF-8 character stands alone) and returns how many bytes of `text` it took.
std::size_t appendShown(std::string& shown, std::string_view text) {
    char escaped[16];
    const auto character = firstCodePoint(text);
    // text must not be empty, since this branch reads its first byte. A tab becomes \x09 and a
    // backslash \x5C; one byte is taken, so decoding resumes at the very next one.
    if (!character || character->first < 0x20 || character->first == 0x7F || character->first == '\\') {
        std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(static_cast<unsigned char>(text[0])));
        shown += escaped;
        return 1;
    }
    const auto [point, length] = *character;
    if (breaksOrReorders(point)) {
        std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(point));
        shown += escaped;
    } else {
        shown += text.substr(0, length);
    }
    return length;
}

} // namespace

std::string Console::quoted(std::string_view name, char quote) {
    std::string quoted(1, quote);
    std::string character;
    std::size_t at = 0;
    while (at < name.size()) {
        character.clear();
        const std::size_t length = appendShown(character, name.substr(at));
        // appendShown lets quotes through, as shown() needs, so they are replaced here.
        if (character == "\"")
            character = "\\x22";
        else if (character == "'")
            character = "\\x27";
        // quoted already holds the opening quote, hence the + 1: 256 plain letters fit, and a
        // 257th would make 258 against 257 and stops the loop. at then stays short of the size,
        // which selects the cut form below.
        if (quoted.size() + character.size() > kQuotedBytes + 1) break; // cut before a character, never in one
        quoted += character;
        at += length;
    }
    if (at == name.size()) return quoted + quote;
    return quoted + "\u2026" + quote + " (" + std::to_string(name.size()) + " bytes)";
}

std::string Console::shown(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) at += appendShown(shown, text.substr(at));
    return shown;
}

void StandardStreamsSink::write(Stream stream, std::string_view text) {
    FILE* file = stream == Stream::Error ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

void CapturingSink::write(Stream stream, std::string_view text) {
    std::lock_guard lock(mutex_);
    (stream == Stream::Error ? errors_ : output_).append(text);
}

std::string CapturingSink::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

std::string CapturingSink::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

// output() copies under the lock and the split works on the copy; holding mutex_ here too would
// lock it twice.
std::vector<std::string> CapturingSink::outputLines() const { return splitLines(output()); }
std::vector<std::string> CapturingSink::errorLines() const { return splitLines(errors()); }

void CapturingSink::clear() {
    std::lock_guard lock(mutex_);
    output_.clear();
    errors_.clear();
}

void Console::write(std::string_view text, Stream stream) {
    if (RenderThread::isCurrent()) {
        RenderMessageQueue::shared().tryPushText(text, stream);
        return;
    }
    writeDirect(text, stream);
}

void Console::writeDirect(std::string_view text, Stream stream) {
    auto& slot = sinkSlot();
    // The lock is held while the sink writes, so a sink must not call back into Console from its
    // write.
    std::lock_guard lock(slot.mutex);
    slot.sink->write(stream, text);
}

void Console::writeLine(std::string_view text, Stream stream) {
    if (RenderThread::isCurrent()) {
        RenderMessageQueue::shared().tryPushText(text, stream, true);
        return;
    }
    auto& slot = sinkSlot();
    // Both writes share one lock, so no other thread's text lands between a line and its line
    // feed.
    std::lock_guard lock(slot.mutex);
    slot.sink->write(stream, text);
    slot.sink->write(stream, "\n");
}

void Console::printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vformatted(Stream::Output, format, arguments);
    va_end(arguments);
}

void Console::errorPrintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vformatted(Stream::Error, format, arguments);
    va_end(arguments);
}

void Console::setSink(std::shared_ptr<ConsoleSink> sink) {
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    slot.sink = sink ? std::move(sink) : std::make_shared<StandardStreamsSink>();
}

std::shared_ptr<ConsoleSink> Console::sink() {
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    return slot.sink;
}

// previous_ is read before the capture is installed. Nested captures must end in reverse order, or
// a destructor puts back a sink whose own scope is already over.
ScopedConsoleCapture::ScopedConsoleCapture()
    : capture_(std::make_shared<CapturingSink>()), previous_(Console::sink()) {
    Console::setSink(capture_);
}

ScopedConsoleCapture::~ScopedConsoleCapture() { Console::setSink(previous_); }

} // namespace platform
