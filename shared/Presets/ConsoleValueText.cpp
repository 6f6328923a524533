#include "shared/Presets/ConsoleValueText.h"

#include "platform/foundation/Console.h"

#include <cstdio>

namespace {

// Every text of a value or a list comes from outside (a file's name, a key, a
// text of a file): each quoted once, escaped and bounded, in the double quotes
// a list has always shown its texts in.
std::string quotedText(std::string_view text) { return platform::Console::quoted(text, '"'); }

} // namespace

std::string consoleText(const platform::Value& value) {
    using Kind = platform::Value::Kind;
    switch (value.kind()) {
    case Kind::Dictionary: return consoleText(*value.dictionary());
    case Kind::Array: {
        std::string result = "[";
        for (const auto& item : *value.array()) {
            if (result.size() > 1) result += ", ";
            result += consoleText(item);
        }
        return result + "]";
    }
    case Kind::String: return quotedText(*value.string());
    case Kind::Integer: return value.description();
    case Kind::Real: {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", *value.real());
        return text;
    }
    case Kind::Boolean: return *value.boolean() ? "true" : "false";
    case Kind::Data: return std::to_string(value.data()->size()) + " bytes";
    case Kind::Date: return value.date()->description();
    }
    return {};
}

std::string consoleText(const platform::Value::Dictionary& dictionary) {
    if (dictionary.empty()) return "[:]";
    std::string result = "[";
    for (const auto& [key, item] : dictionary) {
        if (result.size() > 1) result += ", ";
        result += quotedText(key) + ": " + consoleText(item);
    }
    return result + "]";
}

std::string consoleList(const std::vector<std::string>& texts) {
    std::string result = "[";
    for (const auto& text : texts) {
        if (result.size() > 1) result += ", ";
        result += quotedText(text);
    }
    return result + "]";
}

std::string asClause(std::string_view reason) {
    if (reason.ends_with('.'))
        reason.remove_suffix(1);
    return std::string(reason);
}
