/*
 * Numbers each node from the process-wide count and prints its common fields as one indented line.
 */
#include "shared/Presets/FileBase.h"
#include "shared/Presets/ConsoleValueText.h"

#include "platform/foundation/Console.h"

#include <algorithm>

namespace {
} // namespace

// Incremented before use, so the first node gets 1.
FileBase::FileBase() { _id = ++count; }

std::string FileBase::tabs(std::int64_t count) {
    // A negative depth becomes no tabs; cast unclamped, it would ask for an enormous string.
    return std::string(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), '\t');
}

void FileBase::dumpout() const {
    platform::Console::writeLine(tabs(_indent) + "<item id=" + std::to_string(_id) + " _remote='" + consoleFlag(_remote) +
                                 "' _expanded='" + consoleFlag(_expanded) + "' _selected='" + consoleFlag(_selected) +
                                 "' _indent='" + std::to_string(_indent) + "' />");
}
