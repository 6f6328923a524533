#pragma once

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Records console output as the texts handed to Console::writeLine (the print
// helpers end up there): one entry per text, even when the text itself holds
// line breaks. Installed for its lifetime; the previous sink comes back after.
class ConsoleTexts {
public:
    ConsoleTexts() : sink_(std::make_shared<Sink>()), previous_(platform::Console::sink()) {
        platform::Console::setSink(sink_);
    }
    ~ConsoleTexts() { platform::Console::setSink(previous_); }
    ConsoleTexts(const ConsoleTexts&) = delete;
    ConsoleTexts& operator=(const ConsoleTexts&) = delete;

    std::vector<std::string> texts() const {
        std::lock_guard lock(sink_->mutex);
        return sink_->texts;
    }
    // Runs what the main loop holds, then hands over the texts so far and forgets them.
    std::vector<std::string> drainedTexts() {
        platform::RunLoop::main().drain();
        auto drained = texts();
        clear();
        return drained;
    }
    void clear() {
        std::lock_guard lock(sink_->mutex);
        sink_->texts.clear();
        sink_->pending.clear();
    }

private:
    struct Sink final : platform::ConsoleSink {
        void write(Stream, std::string_view text) override {
            std::lock_guard lock(mutex);
            if (text == "\n") {
                texts.push_back(pending);
                pending.clear();
            } else if (pending.empty() && text.size() > 1 && text.back() == '\n' && text.front() != '\n') {
                // A whole line from a render thread, written with its line feed.
                texts.emplace_back(text.substr(0, text.size() - 1));
            } else {
                pending += text;
            }
        }
        std::mutex mutex;
        std::vector<std::string> texts;
        std::string pending;
    };

    std::shared_ptr<Sink> sink_;
    std::shared_ptr<platform::ConsoleSink> previous_;
};

} // namespace test_support
