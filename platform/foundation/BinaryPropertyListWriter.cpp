#include "platform/foundation/BinaryPropertyListWriter.h"

#include "platform/foundation/PropertyListRules.h"

#include <plist/plist.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace platform {

namespace property_list {
namespace {

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

// An integer node that libplist stores unsigned, in 16 bytes in binary and as
// unsigned decimal in XML. libplist 2.2 makes every integer it is given a
// signed one, and has no call that makes or tells the unsigned kind: only its
// XML reader makes it, and node comparison tells it apart.
PlistPointer unsignedNode(std::uint64_t value) {
    const std::string xml = "<plist><integer>" + std::to_string(value) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
    return PlistPointer(node);
}

// A date node for seconds that plist_new_date, which takes 32 bits, cannot
// hold: read from a one-object binary list, whose dates are 8-byte reals.
PlistPointer wideDateNode(double seconds) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    std::vector<std::uint8_t> list{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33};
    for (int shift = 56; shift >= 0; shift -= 8) list.push_back(std::uint8_t(bits >> shift));
    list.push_back(8);  // the offset table: the one object at byte 8
    const std::uint8_t trailer[32] = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17};
    list.insert(list.end(), std::begin(trailer), std::end(trailer));
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(list.data()), std::uint32_t(list.size()), &node);
    return PlistPointer(node);
}

// `containers`: how many enclose the value; `name`: the key it is the value of,
// or its array's.
PlistPointer toNode(const Value& value, std::size_t containers, std::string_view name, std::string* error) {
    if ((value.isDictionary() || value.isArray()) && containers >= PropertyList::maximumDepth) {
        nestedTooDeep(error, name);
        return nullptr;
    }
    switch (value.kind()) {
    case Value::Kind::Dictionary: {
        if (value.count() > PropertyList::maximumKeys) {
            tooManyKeys(error, name);
            return nullptr;
        }
        PlistPointer node(plist_new_dict());
        for (const auto& [key, entry] : *value.dictionary()) {
            if (!checkText(key, PropertyList::Format::Binary, error)) return nullptr;
            auto child = toNode(entry, containers + 1, key, error);
            if (!child) return nullptr;
            plist_dict_set_item(node.get(), key.c_str(), child.release());
        }
        return node;
    }
    case Value::Kind::Array: {
        PlistPointer node(plist_new_array());
        for (const auto& element : *value.array()) {
            auto child = toNode(element, containers + 1, name, error);
            if (!child) return nullptr;
            plist_array_append_item(node.get(), child.release());
        }
        return node;
    }
    case Value::Kind::String:
        if (!checkText(*value.string(), PropertyList::Format::Binary, error)) return nullptr;
        return PlistPointer(plist_new_string(value.string()->c_str()));
    case Value::Kind::Integer:
        if (const auto integer = value.integer()) {
            return PlistPointer(plist_new_uint(static_cast<std::uint64_t>(*integer)));
        }
        return unsignedNode(*value.unsignedInteger());
    case Value::Kind::Real: return PlistPointer(plist_new_real(*value.real()));
    case Value::Kind::Boolean: return PlistPointer(plist_new_bool(*value.boolean() ? 1 : 0));
    case Value::Kind::Data: {
        const auto& bytes = *value.data();
        return PlistPointer(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case Value::Kind::Date: {
        const double seconds = value.date()->secondsSinceReferenceDate;
        if (!std::isfinite(seconds) || !isDateInRange(seconds)) {
            fail(error, "A date in the property list lies outside the years 1 to 9999, which a list stores.");
            return nullptr;
        }
        // To the nearest microsecond, as other readers take it: a fraction that
        // rounds to a whole second is the next second.
        double whole = std::floor(seconds);
        auto microseconds = static_cast<std::int32_t>(std::lround((seconds - whole) * 1e6));
        if (microseconds == 1'000'000) {
            whole += 1.0;
            microseconds = 0;
        }
        if (whole <= std::numeric_limits<std::int32_t>::min() || whole > std::numeric_limits<std::int32_t>::max())
            return wideDateNode(seconds);
        return PlistPointer(plist_new_date(static_cast<std::int32_t>(whole), microseconds));
    }
    }
    fail(error, "The value has an unknown kind.");
    return nullptr;
}

} // namespace
} // namespace property_list

std::optional<std::vector<std::uint8_t>> BinaryPropertyListWriter::write(const Value& value, std::string* error) {
    using namespace property_list;
    try {
        const auto root = toNode(value, 0, "", error);
        if (!root) return std::nullopt;
        char* output = nullptr;
        std::uint32_t length = 0;
        plist_to_bin(root.get(), &output, &length);
        if (output == nullptr) {
            fail(error, "The value could not be written as a property list.");
            return std::nullopt;
        }
        const std::unique_ptr<char, void (*)(char*)> written(output, plist_to_bin_free);
        return std::vector<std::uint8_t>(output, output + length);
    } catch (const std::bad_alloc&) {
        outOfMemory(error, "written");
        return std::nullopt;
    }
}

} // namespace platform
