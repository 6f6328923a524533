#include "shared/Presets/FileBase.h"

#include "platform/foundation/Console.h"

#include <algorithm>

namespace {
const char* text(bool value) { return value ? "true" : "false"; }
} // namespace

FileBase::FileBase() { _id = ++count; }

std::string FileBase::tabs(std::int64_t count) {
    return std::string(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), '\t');
}

void FileBase::dumpout() const {
    platform::Console::writeLine(tabs(_indent) + "<item id=" + std::to_string(_id) + " _remote='" + text(_remote) +
                                 "' _expanded='" + text(_expanded) + "' _selected='" + text(_selected) +
                                 "' _indent='" + std::to_string(_indent) + "' />");
}
