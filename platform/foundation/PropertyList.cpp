/*
 * Converts property lists between bytes, Value and files by handing the work to one reader or
 * writer per format. Text and file input both end in the span overload of parse, which picks the
 * reader from the leading bytes, while serialize picks the writer from the requested format.
 * Conversion errors of the file functions gain the path; FileManager's own errors pass through as
 * they are.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/BinaryPropertyListReader.h"
#include "platform/foundation/BinaryPropertyListWriter.h"
#include "platform/foundation/PropertyListRules.h"
#include "platform/foundation/XMLPropertyListReader.h"
#include "platform/foundation/XMLPropertyListWriter.h"

#include <new>

namespace platform {

using property_list::fail;

std::optional<Value> PropertyList::parse(std::span<const std::uint8_t> bytes, std::string* error) {
    if (bytes.empty()) {
        fail(error, "The property list is empty.");
        return std::nullopt;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with("bplist00")) return BinaryPropertyListReader::read(bytes, error);
    // Tested after the exact header, so only other versions arrive here: "bplist01" is refused by
    // name instead of being parsed as XML.
    if (text.starts_with("bplist")) {
        fail(error, "The data is a binary property list of an unsupported version.");
        return std::nullopt;
    }
    // Exhausted memory becomes an ordinary refusal, an empty optional with a message.
    try {
        return XMLPropertyListReader::read(text, error);
    } catch (const std::bad_alloc&) {
        property_list::outOfMemory(error, "read");
        return std::nullopt;
    }
}

std::optional<Value> PropertyList::parse(std::string_view text, std::string* error) {
    return parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error);
}

std::optional<std::vector<std::uint8_t>> PropertyList::serialize(const Value& value, Format format,
                                                                  std::string* error) {
    if (format == Format::Binary) return BinaryPropertyListWriter::write(value, error);
    return XMLPropertyListWriter::bytes(value, error);
}

std::optional<std::string> PropertyList::xmlText(const Value& value, std::string* error) {
    return XMLPropertyListWriter::write(value, error);
}

std::optional<Value> PropertyList::readFile(const URL& path, std::string* error) {
    // Without a kind, readBytes applies the size limit of FileKind::document.
    const auto bytes = FileManager::defaultManager().readBytes(path, error);
    if (!bytes) return std::nullopt;
    // Collected separately because the caller's error may be null and the path must precede the
    // reason.
    std::string reason;
    auto value = parse(*bytes, &reason);
    if (!value)
        fail(error, "Could not read the property list " + Console::quoted(path.string(), '"') + ": " + reason);
    return value;
}

bool PropertyList::writeFile(const Value& value, const URL& path, Format format, std::string* error) {
    // Serialising finishes before the file is touched, so a refused value leaves the old one
    // intact.
    std::string reason;
    const auto bytes = serialize(value, format, &reason);
    if (!bytes)
        return fail(error, "Could not write the property list " + Console::quoted(path.string(), '"') + ": " + reason);
    return FileManager::defaultManager().writeBytes(path, *bytes, error);
}

} // namespace platform
