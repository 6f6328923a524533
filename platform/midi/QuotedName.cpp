/*
 * Replaces quotes only after the console's escaping has run, so the backslashes added here do not
 * pass through it again.
 */
#include "platform/midi/QuotedName.h"

#include "platform/foundation/Console.h"

std::string quotedName(std::string_view name, char quote) {
    std::string quoted(1, quote);
    for (const char character : platform::Console::shown(name)) {
        if (character == '"')
            quoted += "\\x22";
        else if (character == '\'')
            quoted += "\\x27";
        else
            quoted += character;
    }
    return quoted + quote;
}
