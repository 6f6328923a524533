#pragma once

#include "platform/foundation/Value.h"

#include <string>
#include <vector>

// Values as the folder model and its diagnostics print them, each on one line:
// text as it stands, numbers in decimal, Booleans as true or false, dates in
// their description, lists as ["a", 1] and dictionaries as [key: value].
std::string consoleText(const platform::Value& value);
std::string consoleText(const platform::Value::Dictionary& dictionary);
std::string consoleList(const std::vector<std::string>& texts);
