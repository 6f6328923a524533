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
// line, escaped as the platform's console escapes it (platform::Console::shown);
// every such text the presets print passes through here.
std::string shownText(std::string_view text);
// A reason as a clause of a line that goes on after it: without its final stop.
std::string asClause(std::string_view reason);
// The same, shown, for a reason that may hold outside text unquoted.
std::string shownClause(std::string_view reason);
