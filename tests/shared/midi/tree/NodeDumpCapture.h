#pragma once

#include "platform/foundation/RunLoop.h"
#include "tests/support/ConsoleTexts.h"

#include <regex>
#include <string>
#include <vector>

// Captures what the node tree prints, one entry per printed text, after the main
// queue has run (event dumps travel through it); addresses read "0x?".
class NodeDumpCapture {
public:
    std::vector<std::string> texts() {
        platform::RunLoop::main().drain();
        std::vector<std::string> masked;
        static const std::regex address("0x[0-9a-f]+");
        for (const auto& text : console_.texts())
            masked.push_back(std::regex_replace(text, address, "0x?"));
        return masked;
    }
    void clear() {
        platform::RunLoop::main().drain();
        console_.clear();
    }

private:
    test_support::ConsoleTexts console_;
};
