#pragma once

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Geometry.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The suite name of the app group's shared settings.
inline constexpr std::string_view sharedContainer = "group.com.brenmoral.audio";

// The app group's settings: a new defaults object for the suite on every call.
std::shared_ptr<platform::UserDefaults> userDefaultsShared();
// A new defaults object that reads the process's own domain and then the app
// group's suite, and writes into the own domain. Unlike adding the suite to the
// standard defaults, it leaves the standard defaults of everybody else alone.
std::shared_ptr<platform::UserDefaults> userDefaultsCombined();

// A small settings store over the user defaults: typed setters and getters, each
// with a choice of store.
class PersistentAppData {
public:
    enum class Storage : int { defaults = 0, shared = 1, combined = 2 };
    // The case for 0, 1 and 2; no value for any other integer.
    static std::optional<Storage> makeStorage(int rawValue);

    // "left", "top", "width" and "height".
    using FrameDictionary = std::map<std::string, float>;

    PersistentAppData();
    static const PersistentAppData& sharedInstance();

    void setString(std::string_view key, std::string_view value, Storage storage = Storage::defaults) const;
    std::optional<std::string> getString(std::string_view key, Storage from = Storage::defaults) const;
    void setInteger(std::string_view key, std::int64_t value, Storage storage = Storage::defaults) const;
    std::int64_t getInteger(std::string_view key, Storage from = Storage::defaults) const;
    void setFloat(std::string_view key, float value, Storage storage = Storage::defaults) const;
    float getFloat(std::string_view key, Storage from = Storage::defaults) const;
    void setBool(std::string_view key, bool value, Storage storage = Storage::defaults) const;
    bool getBool(std::string_view key, Storage from = Storage::defaults) const;
    // No URL removes the key.
    void setURL(std::string_view key, const std::optional<platform::URL>& value,
                Storage storage = Storage::defaults) const;
    std::optional<platform::URL> getUrl(std::string_view key, Storage from = Storage::defaults) const;
    // Takes property-list values: Value and its parts (dictionaries, arrays, bytes,
    // dates), texts, numbers, Booleans, paths, and vectors and text-keyed maps of
    // these. No value (an empty std::any) removes the key; any other type is
    // refused with a console line and nothing is stored.
    void setObject(std::string_view key, const std::any& value, Storage storage = Storage::defaults) const;
    std::optional<platform::Value> getObject(std::string_view key, Storage from = Storage::defaults) const;

    // Writes every entry of the standard, shared and combined stores to the console.
    void dumpout() const;

    static FrameDictionary frameToDictionary(const platform::CGRect& frame);
    // The rectangle stored under the key in the standard store, when it is a
    // dictionary of numbers; missing entries keep x 0, y 0, width 100, height 100.
    static std::optional<platform::CGRect> dictionaryToFrame(std::string_view key);

private:
    platform::UserDefaults& store(Storage storage) const;

    const std::shared_ptr<platform::UserDefaults> defaults_;
    const std::shared_ptr<platform::UserDefaults> shared_;
    const std::shared_ptr<platform::UserDefaults> combined_;
};
