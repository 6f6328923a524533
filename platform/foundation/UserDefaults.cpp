/*
 * Serves settings from named domains that are shared by the whole process and saved to one file
 * each. A read takes a copy of the object's search list, asks the store for each domain in turn,
 * which loads it on first request, and looks the key up under that domain's lock; typed getters
 * convert what objectForKey finds. A write changes the first domain and saves all of it before
 * unlocking. The object's lock, the store's lock and a domain's lock are taken one after another,
 * never nested, so they cannot deadlock among themselves.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StandardPaths.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

namespace platform {

namespace {

// One domain of settings and the file it lives in (empty when there is no
// preferences folder: then the domain lives in memory only).
struct Domain {
    // Guards the values and also the save that follows a change, so two writers of this domain
    // cannot write the file in a different order from their changes.
    std::mutex mutex;
    // Must be set before load(), which builds the file name from it.
    std::string name;
    URL file;
    Value::Dictionary values;

    // Called by DomainStore while it holds its own lock and before the domain is handed out, which
    // is why the domain's mutex is not taken here.
    void load() {
        auto folder = StandardPaths::preferencesDirectory();
        if (!folder) {
            Console::writeLine("UserDefaults::WARNING: No preferences folder; the domain " + Console::quoted(name, '\'') +
                               " is kept in memory only.");
            return;
        }
        // Assigned before the existence check, so that a domain with no file yet still knows where
        // persist() should create one.
        file = *folder / (name + ".plist");
        const auto& files = FileManager::defaultManager();
        if (!files.fileExists(file)) return;
        std::string error;
        auto stored = PropertyList::readFile(file, &error);
        if (stored && stored->dictionary() != nullptr) {
            values = std::move(*stored->dictionary());
            return;
        }
        // A file that parses but has another root leaves no error text, so one is made here; from
        // then on it is treated like an unreadable file.
        if (stored) error = "its root is a " + std::string(Value::kindName(stored->kind())) + ", not a dictionary";
        // Keep the damaged file's bytes: move it aside instead of overwriting it later.
        URL aside = file;
        aside += ".damaged";
        // Makes room for the move: an earlier damaged copy of this domain gives way to the newest
        // one.
        files.removeItem(aside);
        std::string moveError;
        const bool moved = files.moveItem(file, aside, &moveError);
        Console::writeLine("UserDefaults::ERROR: Could not read the domain " + Console::quoted(name, '\'') + ": " + error +
                           (moved ? " The file was moved to " + Console::quoted(aside.string(), '\'') + "."
                                  : " Moving it aside failed: " + moveError));
    }

    // Called with the mutex held.
    void persist() {
        if (file.empty()) return;
        std::string error;
        const auto& files = FileManager::defaultManager();
        // The folder is created on demand. A failure is only logged: the values stay changed in
        // memory, and since each save writes the whole dictionary, the next successful one
        // includes them.
        if (!files.createDirectory(file.parent_path(), true, &error) ||
            !PropertyList::writeFile(Value(values), file, PropertyList::Format::XML, &error)) {
            Console::writeLine("UserDefaults::ERROR: Could not save the domain " + Console::quoted(name, '\'') + ": " + error);
        }
    }
};

// Holds one Domain per name, so that separate UserDefaults objects naming the same domain see each
// other's writes at once.
class DomainStore {
public:
    static DomainStore& shared() {
        static DomainStore store;
        return store;
    }

    // The lock is held through load(), so threads that ask for a new domain together read its file
    // once. Callers share ownership, which keeps a domain alive while they use it even if reset()
    // runs meanwhile.
    std::shared_ptr<Domain> domain(const std::string& name) {
        std::lock_guard lock(mutex_);
        auto& slot = domains_[name];
        if (!slot) {
            slot = std::make_shared<Domain>();
            slot->name = name;
            slot->load();
        }
        return slot;
    }

    void reset() {
        std::lock_guard lock(mutex_);
        domains_.clear();
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Domain>, std::less<>> domains_;
};

// The name becomes part of a file name: a '/' would lead into another folder and a NUL would cut
// the path short. So "a.b" is accepted and "a/b" is refused.
bool isAcceptedSuiteName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name != UserDefaults::standardDomainName();
}

// The cast to unsigned char matters, because std::tolower is undefined for the negative values a
// plain char may have.
std::string lowercaseValue(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Converting an out-of-range double to an integer is undefined in C++, so NaN and both ends are
// handled before the cast. Values in range lose their fraction toward zero: -2.7 gives -2.
std::int64_t clampedInteger(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

} // namespace

// The list must not be empty, since writes and removals use its front(). The factory functions
// pass at least one name and removeSuite keeps the first.
UserDefaults::UserDefaults(std::vector<std::string> searchList) : searchList_(std::move(searchList)) {}

// Worked out once, on the first call, and constant from then on. The application folder name
// stands in when the executable's path is unknown or has no file name.
const std::string& UserDefaults::standardDomainName() {
    static const std::string name = [] {
        auto executable = StandardPaths::executablePath();
        if (executable && !executable->filename().empty()) return executable->filename().string();
        return std::string(StandardPaths::applicationFolderName);
    }();
    return name;
}

// Callers share one object, so a suite added to it shows up for all of them.
// resetStandardUserDefaults() drops the domains but leaves this search list as it is.
std::shared_ptr<UserDefaults> UserDefaults::standard() {
    static const std::shared_ptr<UserDefaults> defaults(new UserDefaults({standardDomainName()}));
    return defaults;
}

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view name) {
    if (!isAcceptedSuiteName(name)) return nullptr;
    return std::shared_ptr<UserDefaults>(new UserDefaults({std::string(name)}));
}

std::shared_ptr<UserDefaults> UserDefaults::searching(const std::vector<std::string>& domainNames) {
    std::vector<std::string> accepted;
    for (const auto& name : domainNames) {
        // The process's own domain is allowed here although isAcceptedSuiteName refuses it.
        // Repeated names keep their first place: a, b, a becomes a, b.
        if ((name == standardDomainName() || isAcceptedSuiteName(name)) &&
            std::find(accepted.begin(), accepted.end(), name) == accepted.end()) {
            accepted.push_back(name);
        }
    }
    if (accepted.empty()) return nullptr;
    return std::shared_ptr<UserDefaults>(new UserDefaults(std::move(accepted)));
}

void UserDefaults::resetStandardUserDefaults() { DomainStore::shared().reset(); }

void UserDefaults::addSuite(std::string_view name) {
    if (!isAcceptedSuiteName(name)) return;
    std::lock_guard lock(mutex_);
    if (std::find(searchList_.begin(), searchList_.end(), name) == searchList_.end()) {
        searchList_.emplace_back(name);
    }
}

void UserDefaults::removeSuite(std::string_view name) {
    std::lock_guard lock(mutex_);
    // The first domain receives the writes and stays.
    if (searchList_.size() > 1) {
        // Starts at the second element, so a name equal to the first domain's removes nothing.
        searchList_.erase(std::remove(searchList_.begin() + 1, searchList_.end(), name), searchList_.end());
    }
}

// Returns a copy, so callers can walk the list without holding the lock while a domain is being
// read from disk.
std::vector<std::string> UserDefaults::searchList() const {
    std::lock_guard lock(mutex_);
    return searchList_;
}

// The first domain with the key decides, whatever kind its value has: a typed getter that cannot
// convert it does not go on to later domains. The value is copied out before the domain is
// unlocked.
std::optional<Value> UserDefaults::objectForKey(std::string_view key) const {
    for (const auto& name : searchList()) {
        const auto domain = DomainStore::shared().domain(name);
        std::lock_guard lock(domain->mutex);
        if (const auto found = domain->values.find(key); found != domain->values.end()) return found->second;
    }
    return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (const auto* text = value->string()) return *text;
    if (value->isInteger() || value->isReal()) return value->description();
    return std::nullopt;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) return 0;
    if (const auto integer = value->integer()) return *integer;
    if (value->isInteger()) return std::numeric_limits<std::int64_t>::max();  // above the signed range
    if (const auto real = value->real()) return clampedInteger(*real);
    if (const auto boolean = value->boolean()) return *boolean ? 1 : 0;
    // Reads the leading number and ignores the rest: "12abc" gives 12, "abc" gives 0, and a number
    // too large gives the nearest limit.
    if (const auto* text = value->string()) return std::strtoll(text->c_str(), nullptr, 10);
    return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) return 0.0;
    // Covers reals and both integer forms; integers beyond 2^53 may be rounded.
    if (const auto number = value->number()) return *number;
    if (const auto boolean = value->boolean()) return *boolean ? 1.0 : 0.0;
    if (const auto* text = value->string()) return std::strtod(text->c_str(), nullptr);
    return 0.0;
}

float UserDefaults::floatForKey(std::string_view key) const { return static_cast<float>(doubleForKey(key)); }

bool UserDefaults::boolForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) return false;
    if (const auto boolean = value->boolean()) return *boolean;
    if (const auto number = value->number()) return *number != 0.0;
    if (const auto* text = value->string()) {
        const auto lower = lowercaseValue(*text);
        // The text is read as a whole number, so the text "0.5" gives false while the stored real
        // 0.5 gives true.
        return lower == "yes" || lower == "true" || std::strtoll(text->c_str(), nullptr, 10) != 0;
    }
    return false;
}

std::optional<URL> UserDefaults::urlForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    const std::string* text = value ? value->string() : nullptr;
    if (text == nullptr || text->empty()) return std::nullopt;
    std::string_view path = *text;
    if (path.starts_with("file://")) path.remove_prefix(7);
    if (path.starts_with("~/") || path == "~") {
        const auto home = StandardPaths::homeDirectory();
        if (!home) return std::nullopt;
        // "~" and "~/" give the home folder itself. The size check also keeps substr(2) from
        // throwing on the single character "~".
        return path.size() <= 2 ? *home : *home / path.substr(2);
    }
    if (!path.starts_with('/')) return std::nullopt;
    return URL(path);
}

void UserDefaults::setObject(const Value& value, std::string_view key) {
    // A value the file cannot hold (a text that is not UTF-8, a date out of range)
    // is refused: kept in memory, it would make every later save of the domain fail.
    std::string error;
    // The trial run wraps the value in a dictionary under its key, so the key is checked as well.
    if (!PropertyList::serialize(Value(Value::Dictionary{{std::string(key), value}}), PropertyList::Format::XML,
                                 &error)) {
        Console::writeLine("UserDefaults::ERROR: The value for the key " + Console::quoted(key, '\'') +
                           " was not stored: " + error);
        return;
    }
    const auto list = searchList();
    const auto domain = DomainStore::shared().domain(list.front());
    std::lock_guard lock(domain->mutex);
    domain->values.insert_or_assign(std::string(key), value);
    domain->persist();
}

void UserDefaults::setInteger(std::int64_t value, std::string_view key) { setObject(Value(value), key); }
void UserDefaults::setDouble(double value, std::string_view key) { setObject(Value(value), key); }
void UserDefaults::setFloat(float value, std::string_view key) { setObject(Value(value), key); }
void UserDefaults::setBool(bool value, std::string_view key) { setObject(Value(value), key); }

void UserDefaults::setURL(const std::optional<URL>& url, std::string_view key) {
    if (!url) {
        removeObject(key);
        return;
    }
    std::error_code code;
    // A relative path is resolved against the current folder now, so a later change of folder does
    // not alter its meaning. If that fails, the path is stored as given.
    const URL absolute = std::filesystem::absolute(*url, code);
    setObject(Value((code ? *url : absolute).string()), key);
}

// Only the first domain is changed, so the key may still be found in a later one. A missing key
// causes no save.
void UserDefaults::removeObject(std::string_view key) {
    const auto list = searchList();
    const auto domain = DomainStore::shared().domain(list.front());
    std::lock_guard lock(domain->mutex);
    const auto found = domain->values.find(key);
    if (found == domain->values.end()) return;
    domain->values.erase(found);
    domain->persist();
}

// Domains are locked one at a time, so writes made during the merge may show in some domains and
// not in others.
Value::Dictionary UserDefaults::dictionaryRepresentation() const {
    Value::Dictionary merged;
    for (const auto& name : searchList()) {
        const auto domain = DomainStore::shared().domain(name);
        std::lock_guard lock(domain->mutex);
        // insert() keeps what an earlier domain already gave.
        merged.insert(domain->values.begin(), domain->values.end());
    }
    return merged;
}

} // namespace platform
