#pragma once

#include <string>
#include <string_view>

// A name from outside (a file's path) in `quote`s, as it may stand in one
// console line: escaped as the console escapes outside text
// (platform::Console::shown), and a quote of either kind in it as "\x22" or
// "\x27", so that no name can close its quotes and give a reason of its own
// after them. The MIDI file reader's lines quote with '"', the presets' with '\''.
std::string quotedName(std::string_view name, char quote);
