#pragma once

#include "platform/foundation/Value.h"

#include <string>
#include <string_view>
#include <vector>

// Values as the folder model and its diagnostics print them, each on one line:
// text as it stands, numbers in decimal, Booleans as true or false, dates in
// their description, lists as ["a", 1] and dictionaries as [key: value].
std::string consoleText(const platform::Value& value);
std::string consoleText(const platform::Value::Dictionary& dictionary);
std::string consoleList(const std::vector<std::string>& texts);
inline std::string consoleFlag(bool value) { return value ? "true" : "false"; }

// Text from outside (a name, a path, a URL) as it may stand inside one console
// line; every such text the presets print passes through here, so all show it
// alike. What could end the line, start a forged one or steer the terminal is
// escaped: a byte that is no part of UTF-8 text, a C0 control, DEL or the
// backslash that begins every escape as "\xNN",
// a C1 control, the line and paragraph separators and the bidirectional
// controls as "\uNNNN". Everything else stands as it is.
std::string shownText(std::string_view text);
