#pragma once

#include "platform/foundation/Value.h"

#include <string>
#include <string_view>
#include <vector>

// Values as the folder model and its diagnostics print them, each on one line:
// every text and key quoted in double quotes (platform::Console::quoted: escaped
// and bounded, its length said), numbers in decimal, Booleans as true or false,
// dates in their description, lists as ["a", 1] and dictionaries as ["key": value].
// A line carries what these give as it stands and never escapes it again.
std::string consoleText(const platform::Value& value);
std::string consoleText(const platform::Value::Dictionary& dictionary);
std::string consoleList(const std::vector<std::string>& texts);
inline std::string consoleFlag(bool value) { return value ? "true" : "false"; }

// A reason as a clause of a line that goes on after it: without its final stop.
// Reasons quote the names they carry (platform::Console::quoted) where the name
// enters them, so a line carries a reason as it stands and never escapes it again.
std::string asClause(std::string_view reason);
