/*
 * Reads and writes typed settings in one of three defaults stores: the process's own, the app
 * group's, and a combined view of both. The getters and setters let store() pick the defaults
 * object and pass key and value on to it. setObject() takes a longer path, because its std::any
 * must first become a property-list Value; propertyListValue() tries the supported types one after
 * another and calls itself for the elements of vectors and maps. dictionaryToFrame() reads a
 * rectangle back through the shared instance.
 */
#include "shared/Common/PersistentAppData.h"

#include "shared/Presets/ConsoleValueText.h"

#include "platform/foundation/Console.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <limits>
#include <vector>

using platform::Console;
using platform::URL;
using platform::UserDefaults;
using platform::Value;

std::shared_ptr<UserDefaults> userDefaultsShared() {
    auto suite = UserDefaults::suite(sharedContainer);
    if (!suite) {
        // Only a suite name the platform refuses gets here, and the name is fixed.
        std::fprintf(stderr, "userDefaultsShared() : the suite '%.*s' is refused.\n",
                     static_cast<int>(sharedContainer.size()), sharedContainer.data());
        // Ending the process here means that a returned pointer is never null, so store() and
        // dumpout() dereference it without a check.
        std::abort();
    }
    return suite;
}

std::shared_ptr<UserDefaults> userDefaultsCombined() {
    return UserDefaults::searching({UserDefaults::standardDomainName(), std::string(sharedContainer)});
}

namespace {

// ---------------------------------------------------------------- values of any type

std::optional<Value> propertyListValue(const std::any& value);

// The return value says whether the std::any holds a T, not whether the conversion worked. True
// with an empty result means that the type matched but the value is refused, and the search
// through the other types stops there.
template <typename T>
bool convertScalar(const std::any& value, std::optional<Value>& result) {
    // The pointer form of any_cast gives null on a mismatch instead of throwing. It matches the
    // exact type and converts nothing, so a type has to be named in propertyListValue()'s lists to
    // be accepted.
    const T* held = std::any_cast<T>(&value);
    if (held == nullptr) return false;
    // Integers are limited to the signed 64-bit range here, so 9223372036854775807 passes and
    // 9223372036854775808 is refused instead of turning negative.
    if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, unsigned long long>) {
        if (*held > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return true;  // refused
    }
    if constexpr (std::is_same_v<T, URL>) {
        result = Value(held->string());
    } else if constexpr (std::is_same_v<T, char*> || std::is_same_v<T, const char*>) {
        // A null C string leaves the result empty and is therefore refused, because building a
        // std::string from null is undefined behaviour.
        if (*held != nullptr) result = Value(std::string(*held));
    } else {
        result = Value(*held);
    }
    return true;
}

// Follows convertScalar()'s contract for a whole vector. One refused element refuses all of it, so
// a shortened array is never stored; an empty vector gives an empty array.
template <typename Element>
bool convertVector(const std::any& value, std::optional<Value>& result) {
    const auto* held = std::any_cast<std::vector<Element>>(&value);
    if (held == nullptr) return false;
    Value::Array elements;
    for (const auto& element : *held) {
        // Wrapping the element in a std::any sends it through the same type list and range checks
        // as a value passed in directly.
        auto converted = propertyListValue(std::any(element));
        if (!converted) return true;  // refused
        elements.push_back(std::move(*converted));
    }
    result = Value(std::move(elements));
    return true;
}

// The map counterpart of convertVector(): keys must be std::string, and one refused element
// refuses the whole dictionary.
template <typename Mapped>
bool convertMap(const std::any& value, std::optional<Value>& result) {
    const auto* held = std::any_cast<std::map<std::string, Mapped>>(&value);
    if (held == nullptr) return false;
    Value::Dictionary entries;
    for (const auto& [key, element] : *held) {
        auto converted = propertyListValue(std::any(element));
        if (!converted) return true;  // refused
        entries.emplace(key, std::move(*converted));
    }
    result = Value(std::move(entries));
    return true;
}

// The fold over || stops at the first type that matches, so at most one converter writes the
// result.
template <typename... Types>
bool convertAnyScalar(const std::any& value, std::optional<Value>& result) {
    return (convertScalar<Types>(value, result) || ...);
}

template <typename... Types>
bool convertAnyContainer(const std::any& value, std::optional<Value>& result) {
    // Vectors are tried before maps. The element types are a fixed list, so a vector of vectors of
    // int matches nothing, while a vector of Value can carry nested arrays.
    return (convertVector<Types>(value, result) || ...) || (convertMap<Types>(value, result) || ...);
}

// The property-list form of a value, or nothing when it has none.
std::optional<Value> propertyListValue(const std::any& value) {
    std::optional<Value> result;
    // The truth value of this expression is dropped on purpose: an unlisted type and a refused
    // value both leave the result empty, and the caller treats them alike.
    convertAnyScalar<Value, Value::Dictionary, Value::Array, Value::Bytes, platform::Date, std::string,
                     std::string_view, const char*, char*, URL, bool, signed char, unsigned char, short,
                     unsigned short, int, unsigned int, long, unsigned long, long long, unsigned long long,
                     float, double>(value, result) ||
        convertAnyContainer<Value, std::string, bool, int, long, long long, float, double>(value, result);
    return result;
}

// Gives the readable C++ name for the refusal message, or the raw type_info name when demangling
// fails.
std::string typeName(const std::any& value) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(value.type().name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : value.type().name();
    // __cxa_demangle allocates its result with malloc, so it is released with free once the name
    // has been copied; free accepts null after a failure.
    std::free(demangled);
    return name;
}

void dumpStore(std::string_view title, const UserDefaults& store) {
    Console::writeLine(title);
    // Keys and texts come from the preferences files: quoted, one key to a line.
    for (const auto& [key, value] : store.dictionaryRepresentation()) {
        Console::writeLine(Console::quoted(key, '"') + " = " + consoleText(value) + " \n");
    }
}

} // namespace

std::optional<PersistentAppData::Storage> PersistentAppData::makeStorage(int rawValue) {
    switch (rawValue) {
    case 0: return Storage::defaults;
    case 1: return Storage::shared;
    case 2: return Storage::combined;
    default: return std::nullopt;
    }
}

PersistentAppData::PersistentAppData()
    : defaults_(UserDefaults::standard()), shared_(userDefaultsShared()), combined_(userDefaultsCombined()) {}

// The instance is built on the first call, and C++ makes that initialisation safe when several
// threads arrive at once.
const PersistentAppData& PersistentAppData::sharedInstance() {
    static const PersistentAppData instance;
    return instance;
}

// A Storage value outside the three named cases also ends at the standard store.
UserDefaults& PersistentAppData::store(Storage storage) const {
    switch (storage) {
    case Storage::shared: return *shared_;
    case Storage::combined: return *combined_;
    case Storage::defaults: break;
    }
    return *defaults_;
}

void PersistentAppData::setString(std::string_view key, std::string_view value, Storage storage) const {
    store(storage).setObject(Value(value), key);
}

std::optional<std::string> PersistentAppData::getString(std::string_view key, Storage from) const {
    return store(from).stringForKey(key);
}

void PersistentAppData::setInteger(std::string_view key, std::int64_t value, Storage storage) const {
    store(storage).setInteger(value, key);
}

std::int64_t PersistentAppData::getInteger(std::string_view key, Storage from) const {
    return store(from).integerForKey(key);
}

void PersistentAppData::setFloat(std::string_view key, float value, Storage storage) const {
    store(storage).setFloat(value, key);
}

float PersistentAppData::getFloat(std::string_view key, Storage from) const { return store(from).floatForKey(key); }

void PersistentAppData::setBool(std::string_view key, bool value, Storage storage) const {
    store(storage).setBool(value, key);
}

bool PersistentAppData::getBool(std::string_view key, Storage from) const { return store(from).boolForKey(key); }

void PersistentAppData::setURL(std::string_view key, const std::optional<URL>& value, Storage storage) const {
    store(storage).setURL(value, key);
}

std::optional<URL> PersistentAppData::getUrl(std::string_view key, Storage from) const {
    return store(from).urlForKey(key);
}

void PersistentAppData::setObject(std::string_view key, const std::any& value, Storage storage) const {
    // This has to come before the conversion: an empty std::any matches no type and would
    // otherwise be reported as refused instead of removing the key.
    if (!value.has_value()) {
        store(storage).removeObject(key);
        return;
    }
    // Converting before the store is touched leaves an earlier entry under the key as it was when
    // the new value is refused.
    const auto converted = propertyListValue(value);
    if (!converted) {
        Console::writeLine("PersistentAppData::setObject() : ERROR: The value for key " + Console::quoted(key, '\'') +
                           " (" + typeName(value) + ") is not a property-list value; nothing was stored.");
        return;
    }
    store(storage).setObject(*converted, key);
}

std::optional<Value> PersistentAppData::getObject(std::string_view key, Storage from) const {
    return store(from).objectForKey(key);
}

void PersistentAppData::dumpout() const {
    dumpStore("PersistentAppData::dumpout() : UserDefaults.standard : ", *defaults_);
    dumpStore("PersistentAppData::dumpout() : UserDefaults.shared : ", *userDefaultsShared());
    dumpStore("PersistentAppData::dumpout() : UserDefaults.combined : ", *userDefaultsCombined());
}

// The values narrow to 32-bit floats, so 16777217 is kept as 16777216.
PersistentAppData::FrameDictionary PersistentAppData::frameToDictionary(const platform::CGRect& frame) {
    return {{"left", static_cast<float>(frame.minX())},
            {"top", static_cast<float>(frame.minY())},
            {"width", static_cast<float>(frame.width())},
            {"height", static_cast<float>(frame.height())}};
}

// Looks in the standard store alone, so a frame saved under the shared storage is not looked up
// there. A stored left of 12.5 and width of 640 give x 12.5, y 0, width 640 and height 100.
std::optional<platform::CGRect> PersistentAppData::dictionaryToFrame(std::string_view key) {
    const auto stored = sharedInstance().getObject(key, Storage::defaults);
    const auto* entries = stored ? stored->dictionary() : nullptr;
    if (entries == nullptr) return std::nullopt;
    platform::CGRect frame(0, 0, 100, 100);
    for (const auto& [name, value] : *entries) {
        // The number check comes before the names are compared, so an unknown name with a number
        // is ignored, while one with a text makes the whole frame invalid.
        const auto number = value.number();
        if (!number) return std::nullopt;  // not a dictionary of numbers
        // Read through a 32-bit float, as the values were stored.
        const double widened = static_cast<float>(*number);
        if (name == "left") {
            frame.origin.x = widened;
        } else if (name == "top") {
            frame.origin.y = widened;
        } else if (name == "width") {
            frame.size.width = widened;
        } else if (name == "height") {
            frame.size.height = widened;
        }
    }
    return frame;
}
