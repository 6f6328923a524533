/*
 * Moves a patch between its members, a dictionary and a property list file. Loading reads the
 * bytes, parses them and hands the result to fromDictionary, which collects everything in local
 * storage and changes the patch and its owner's component description only once the whole
 * dictionary has proved well formed. Saving goes the other way, through toDictionary and an XML
 * serialization. Failures travel up as text in an error string, which the two file methods print
 * and pass to the caller through an optional pointer.
 */
#include "shared/Presets/PresetPatch.h"

#include "shared/Presets/ConsoleValueText.h"
#include "shared/Presets/KOVPreset.h"
#include "shared/Presets/PresetReading.h"

#include "shared/Common/PathHelpers.h"
#include "shared/Common/PrintHelpers.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/PropertyList.h"

#include <limits>
#include <optional>
#include <string_view>

using namespace preset_reading;

namespace {

// Header fields read from one dictionary, applied only when all of it is well formed.
struct Header {
    // An empty optional means that the key was absent, which differs from a stored zero or empty
    // text: a stored number 0 replaces the patch's number, a missing one leaves it alone.
    std::optional<std::int64_t> version;
    std::optional<FourCharCode> type;
    std::optional<FourCharCode> manufacturer;
    std::optional<FourCharCode> subtype;
    std::optional<std::int64_t> number;
    std::optional<std::string> name;
    std::optional<platform::Value::Bytes> data;
    std::optional<std::string> link;
};

// What a number check means for a header field: a number that is no whole number
// in the field's range, like one of another kind, refuses the dictionary.
template <typename Field, typename Number>
bool takeNumber(NumberCheck check, Number number, const std::string& key, const platform::Value& entry,
                std::optional<Field>& field, std::string& error, std::string_view lowest, std::string_view highest) {
    switch (check) {
    case NumberCheck::Ok:
        // The cast may narrow from 64 bits to the field's type. It loses nothing because Ok is
        // given only for numbers within the limits the caller's check used.
        field = static_cast<Field>(number);
        return true;
    case NumberCheck::OutOfRange:
        error = outOfRange(key, entry, lowest, highest);
        return false;
    case NumberCheck::NotWhole:
        error = notWhole(key, entry);
        return false;
    case NumberCheck::WrongKind:
        break;
    }
    error = notA(key, "a number");
    return false;
}

bool readSigned(const std::string& key, const platform::Value& entry, std::optional<std::int64_t>& field,
                std::string& error) {
    std::int64_t number = 0;
    const NumberCheck check = toSigned(entry, number);
    return takeNumber(check, number, key, entry, field, error,
                      std::to_string(std::numeric_limits<std::int64_t>::min()),
                      std::to_string(std::numeric_limits<std::int64_t>::max()));
}

bool readCode(const std::string& key, const platform::Value& entry, std::optional<FourCharCode>& field,
              std::string& error) {
    std::uint64_t code = 0;
    // The limit passed here keeps the 64-bit result within a FourCharCode: 4294967295 still fits,
    // 4294967296 is refused. The bounds quoted in the message must match it.
    const NumberCheck check = toUnsigned(entry, std::numeric_limits<FourCharCode>::max(), code);
    return takeNumber(check, code, key, entry, field, error, "0",
                      std::to_string(std::numeric_limits<FourCharCode>::max()));
}

bool readText(const std::string& key, const platform::Value& entry, std::optional<std::string>& field,
              std::string& error) {
    if (const std::string* text = entry.string()) {
        field = *text;
        return true;
    }
    error = notA(key, "a text");
    return false;
}

} // namespace

// Keeps a plain pointer to the owner, which must outlive the patch because fromDictionary writes
// through it.
PresetPatch::PresetPatch(KOVPreset& owner) : parent(&owner) {}

// Not const, because writing a group also sorts that group's own parameter list by address.
platform::Value PresetPatch::toDictionary() {
    platform::Value dict;
    dict.set("version", version);
    dict.set("type", type);
    dict.set("manufacturer", manufacturer);
    dict.set("subtype", subtype);
    dict.set("number", number);
    dict.set("name", name);
    dict.set("data", data);
    dict.set("count", groups.size());
    // Three groups give a count of 3 and the keys "group 0" to "group 2".
    for (std::size_t i = 0; i < groups.size(); ++i) {
        dict.set("group " + std::to_string(i), groups[i]->toDictionary());
    }
    dict.set("link", link);
    return dict;
}

bool PresetPatch::fromDictionary(const platform::Value& dict, std::string& error) {
    const platform::Value::Dictionary* entries = dict.dictionary();
    if (entries == nullptr) {
        error = "The top level is not a dictionary.";
        return false;
    }
    Header header;
    // Groups are held by pointer so that growing or moving this vector never moves a group, to
    // which its parameters point back.
    std::vector<std::unique_ptr<PresetGroup>> readGroups;
    SkippedEntries skips;
    for (const auto& [key, entry] : *entries) {
        bool ok = true;
        if (key == "version") {
            ok = readSigned(key, entry, header.version, error);
        } else if (key == "type") {
            ok = readCode(key, entry, header.type, error);
        } else if (key == "manufacturer") {
            ok = readCode(key, entry, header.manufacturer, error);
        } else if (key == "subtype") {
            ok = readCode(key, entry, header.subtype, error);
        } else if (key == "number") {
            ok = readSigned(key, entry, header.number, error);
        } else if (key == "name") {
            ok = readText(key, entry, header.name, error);
        } else if (key == "data") {
            if (const platform::Value::Bytes* bytes = entry.data()) {
                header.data = *bytes;
            } else {
                error = notA(key, "data");
                ok = false;
            }
        } else if (key.string().find("group") != std::string::npos) {
            // Taken by a key that contains "group" anywhere and is none of the exact names tested
            // above. Groups keep the order in which the dictionary yields its entries; the number
            // in the key is not read, and a stored "count" matches no branch.
            auto group = std::make_unique<PresetGroup>();
            ok = group->fromDictionary(entry, key, error, skips);
            readGroups.push_back(std::move(group));
        } else if (key == "link") {
            ok = readText(key, entry, header.link, error);
        }
        // The reader that failed has already set the error. Returning here discards the header,
        // the groups read so far and the unprinted skip notes, so patch and owner stay as they
        // were.
        if (!ok) {
            return false;
        }
    }

    // Well formed: take it over.
    skips.print();
    // The groups are replaced even when the dictionary held none, which leaves the list empty.
    // Header fields differ: those that were absent keep their present value.
    groups = std::move(readGroups);
    AudioComponentDescription& description = parent->componentDescription;
    if (header.version) version = *header.version;
    // The three codes are held both here and in the owner's component description, so each is
    // assigned to the two together.
    if (header.type) type = description.componentType = *header.type;
    if (header.manufacturer) manufacturer = description.componentManufacturer = *header.manufacturer;
    if (header.subtype) subtype = description.componentSubType = *header.subtype;
    if (header.number) number = *header.number;
    if (header.name) name = std::move(*header.name);
    if (header.data) data = std::move(*header.data);
    if (header.link) link = std::move(*header.link);
    return true;
}

bool PresetPatch::saveToFile(const platform::URL& url, std::string* reason) {
    std::string error;
    // Captures the error by reference, so it reads the text that the failed call has just put
    // there. The console line gets the prefix as well, while the caller's reason receives the bare
    // error.
    const auto refuse = [&](const std::string& line) {
        safeprint("KOVPreset::saveToFile() : ERROR: " + line + error);
        if (reason != nullptr) *reason = error;
        return false;
    };
    const auto bytes = platform::PropertyList::serialize(toDictionary(), platform::PropertyList::Format::XML, &error);
    if (!bytes) return refuse("Could not serialize the patch: ");
    // A link in the preset's place could lead the write out of its folder.
    if (!platform::FileManager::defaultManager().writeBytes(url, *bytes, &error,
                                                            platform::FileManager::LinkAtPath::refuse)) {
        return refuse("Could not write the file " + platform::Console::quoted(url.string(), '\'') + ": ");
    }
    return true;
}

bool PresetPatch::loadFromFile(const platform::URL& url, std::string* reason) {
    // Unlike the helper in saveToFile, this one gives the caller the same full sentence that is
    // printed, without the method prefix.
    const auto fail = [reason](const std::string& why) {
        safeprint("KOVPreset::loadFromFile() : ERROR: " + why);
        if (reason)
            *reason = why;
        return false;
    };
    // Tested first so that a missing path gets its own message instead of being reported as an
    // unreadable file.
    if (!itemExists(url))
        return fail("The path " + platform::Console::quoted(url.string(), '\'') + " does not exist.");
    std::string unreadable;
    const auto bytes = readNonEmpty(url, platform::FileKind::preset, unreadable);
    if (!bytes)
        return fail("The file is not readable. (" + unreadable + ")");
    auto readError = [&url, &fail](const std::string& reason, const char* format) {
        return fail("Could not read the file " + platform::Console::quoted(url.string(), '\'') + ": " + reason +
                    ", Format: " + format);
    };
    // Other tools write presets as binary lists too; the reader checks both forms.
    const char* format = propertyListFormatName(*bytes);
    std::string error;
    const auto value = platform::PropertyList::parse(std::span<const std::uint8_t>(*bytes), &error);
    if (!value) {
        return readError(asClause(error), format);
    }
    // The preset's own reasons quote what came from the file already.
    if (!fromDictionary(*value, error)) {
        return readError(asClause(error), format);
    }
    return true;
}
