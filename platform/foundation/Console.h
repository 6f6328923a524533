#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Where console text ends up. Every line the system prints passes through exactly one sink.
class ConsoleSink {
public:
    enum class Stream { Output, Error };

    virtual ~ConsoleSink() = default;
    virtual void write(Stream stream, std::string_view text) = 0;
};

// The default sink: standard output and standard error, flushed per write.
class StandardStreamsSink final : public ConsoleSink {
public:
    void write(Stream stream, std::string_view text) override;
};

// Keeps everything written, for tests.
class CapturingSink final : public ConsoleSink {
public:
    void write(Stream stream, std::string_view text) override;

    std::string output() const;
    std::string errors() const;
    // The captured output split at line feeds (a trailing empty piece is dropped).
    std::vector<std::string> outputLines() const;
    std::vector<std::string> errorLines() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::string output_;
    std::string errors_;
};

// The one place console text goes through. On a thread marked as a render thread
// (RenderThreadScope) the text is not written there: it is copied into the
// preallocated render message queue and written by the main run loop, in order.
class Console {
public:
    using Stream = ConsoleSink::Stream;

    static void write(std::string_view text, Stream stream = Stream::Output);
    static void writeLine(std::string_view text, Stream stream = Stream::Output);
    // printf-style text of at most a few hundred characters; never allocates on
    // a render thread.
    static void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void errorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Installs a sink for the whole process; nullptr restores the standard streams.
    static void setSink(std::shared_ptr<ConsoleSink> sink);
    static std::shared_ptr<ConsoleSink> sink();

    // Writes straight to the sink on the calling thread (the main run loop uses
    // this for text that arrives from render threads).
    static void writeDirect(std::string_view text, Stream stream);

    // Text from outside (a path, a name, bytes of a file) as it may stand in one
    // line: what could end the line, start a forged one or steer the terminal
    // is escaped. A byte that is no part of UTF-8 text, a C0 control, DEL and
    // the backslash that begins every escape become "\xNN"; a C1 control, the
    // line and paragraph separators and the bidirectional controls "\uNNNN".
    // Everything else stands as it is.
    static std::string shown(std::string_view text);
    // A name from outside (a file's path, a key, a text of a file) in `quote`s,
    // shown as above, and a quote of either kind in it as "\x22" or "\x27", so
    // that no name can close its quotes and give a reason of its own after them.
    // A name that shows longer than kQuotedBytes is cut before the character that
    // would pass them, ends in "…" inside its quotes and has its whole length
    // said after them: 'abc…' (1048576 bytes).
    static std::string quoted(std::string_view name, char quote);
    static constexpr std::size_t kQuotedBytes = 256;
};

// Installs a capturing sink for its lifetime and restores the previous one after.
class ScopedConsoleCapture {
public:
    ScopedConsoleCapture();
    ~ScopedConsoleCapture();
    ScopedConsoleCapture(const ScopedConsoleCapture&) = delete;
    ScopedConsoleCapture& operator=(const ScopedConsoleCapture&) = delete;

    CapturingSink& sink() { return *capture_; }
    std::vector<std::string> lines() const { return capture_->outputLines(); }
    std::vector<std::string> errorLines() const { return capture_->errorLines(); }
    std::string output() const { return capture_->output(); }

private:
    std::shared_ptr<CapturingSink> capture_;
    std::shared_ptr<ConsoleSink> previous_;
};

} // namespace platform
