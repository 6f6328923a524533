#pragma once

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The user-defaults service: named domains of settings, kept in memory once per
// process and persisted as XML property-list files "<domain>.plist" in the
// preferences folder (StandardPaths::preferencesDirectory()), each write replacing
// the file atomically.
//
// A defaults object is a search list of domain names: reads look through the
// list in order and take the first domain that has the key; writes and removals
// go to the first domain. standard() searches the process's own domain only;
// suite(name) searches that suite only; addSuite() appends further domains to one
// object's list and changes no other object.
//
// Domains are loaded on first use. A damaged file is moved aside to
// "<domain>.plist.damaged" and the domain starts empty, so a later write never
// destroys what was there. Everything here may be called from any thread except a
// render thread (it locks and does file I/O).
class UserDefaults {
public:
    // The process's own defaults: the domain named by standardDomainName().
    static std::shared_ptr<UserDefaults> standard();
    // A new defaults object for the named suite, or nullptr when the name is
    // refused: empty, not a plain file-name component, or the process's own domain.
    static std::shared_ptr<UserDefaults> suite(std::string_view name);
    // A new defaults object searching the given domains, in order (refused names
    // are left out; nullptr when none is left).
    static std::shared_ptr<UserDefaults> searching(const std::vector<std::string>& domainNames);

    // The file name of the running executable ("kov-qz-flanger" for the application).
    static const std::string& standardDomainName();

    // Writes what is pending (nothing: writes go to disk at once) and forgets every
    // domain kept in memory, so that the next access reads the preferences folder
    // again. Tests call it after pointing KOV_PREFERENCES_DIR at a fresh folder.
    static void resetStandardUserDefaults();

    void addSuite(std::string_view name);
    void removeSuite(std::string_view name);
    std::vector<std::string> searchList() const;

    std::optional<Value> objectForKey(std::string_view key) const;
    // A text, or a number rendered as text.
    std::optional<std::string> stringForKey(std::string_view key) const;
    // Numbers, Booleans and numeric texts convert; anything else, or a missing key, gives 0.
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const;
    // true for true, non-zero numbers and the texts "YES", "true" (any case) or a non-zero integer.
    bool boolForKey(std::string_view key) const;
    // A file path stored as text (absolute, "file://" or "~/" form).
    std::optional<URL> urlForKey(std::string_view key) const;

    void setObject(const Value& value, std::string_view key);
    void setInteger(std::int64_t value, std::string_view key);
    void setDouble(double value, std::string_view key);
    void setFloat(float value, std::string_view key);
    void setBool(bool value, std::string_view key);
    // Stores the absolute path as text; no URL removes the key.
    void setURL(const std::optional<URL>& url, std::string_view key);
    void removeObject(std::string_view key);

    // Every key of every domain in the search list; the first domain that has a
    // key gives its value.
    Value::Dictionary dictionaryRepresentation() const;

private:
    explicit UserDefaults(std::vector<std::string> searchList);

    mutable std::mutex mutex_;
    std::vector<std::string> searchList_;
};

} // namespace platform
