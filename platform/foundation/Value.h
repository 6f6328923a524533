#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// A point in time as seconds since the reference date 2001-01-01 00:00:00 UTC,
// the epoch property lists count from.
struct Date {
    static constexpr double unixTimeOfReferenceDate = 978307200.0;

    double secondsSinceReferenceDate = 0.0;

    static Date now();
    static Date fromUnixTime(double secondsSince1970) {
        return Date{secondsSince1970 - unixTimeOfReferenceDate};
    }
    double unixTime() const { return secondsSinceReferenceDate + unixTimeOfReferenceDate; }

    // "2001-01-01 00:00:00 +0000", whole seconds.
    std::string description() const;

    friend auto operator<=>(const Date&, const Date&) = default;
};

// A T that copies share, copied when one of them is changed (copy on write), so
// a copy costs a reference count and no walk. Empty, it holds no memory and reads
// as a default T. A reference from mutate() stays valid until this holder is
// copied or assigned.
template <class T>
class SharedOnWrite {
public:
    SharedOnWrite() = default;
    explicit SharedOnWrite(T value) : node_(new Node{1, std::move(value)}) {}
    SharedOnWrite(const SharedOnWrite& other) noexcept : node_(other.node_) {
        if (node_ != nullptr) node_->references.fetch_add(1, std::memory_order_relaxed);
    }
    SharedOnWrite(SharedOnWrite&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
    SharedOnWrite& operator=(SharedOnWrite other) noexcept {
        std::swap(node_, other.node_);
        return *this;
    }
    ~SharedOnWrite() { release(); }

    const T& get() const { return node_ != nullptr ? node_->value : empty(); }
    // Whether it holds a T of its own (shared or not), or reads as the default.
    explicit operator bool() const noexcept { return node_ != nullptr; }
    // The same for every holder sharing this T; none while this holder alone has
    // it, or it is empty.
    const void* sharedIdentity() const {
        return node_ != nullptr && node_->references.load(std::memory_order_acquire) > 1 ? node_ : nullptr;
    }
    // Ours alone first: a shared T is copied (which may throw, leaving this as it was).
    T& mutate() {
        if (node_ == nullptr) {
            node_ = new Node{1, T{}};
        } else if (node_->references.load(std::memory_order_acquire) != 1) {
            Node* own = new Node{1, node_->value};
            release();
            node_ = own;
        }
        return node_->value;
    }

    friend bool operator==(const SharedOnWrite& a, const SharedOnWrite& b) {
        return a.node_ == b.node_ || a.get() == b.get();
    }

private:
    struct Node {
        std::atomic<std::size_t> references;
        T value;
    };
    static const T& empty() {
        static const T value{};
        return value;
    }
    void release() noexcept {
        if (node_ != nullptr && node_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
        node_ = nullptr;
    }

    Node* node_ = nullptr;
};

// The variant value of property lists: a dictionary with text keys, an array,
// a text (UTF-8), an integer from -2^63 to 2^64 - 1, a real, a Boolean, data or
// a date.
//
// A default-constructed value is an empty dictionary, the usual root of a
// property list. Typed accessors give nullptr or an empty optional when the
// value holds another kind; they never convert between kinds, except number(),
// which reads an integer or a real.
//
// Containers, texts and data are shared between copies and copied only when one
// is changed (through dictionary(), array(), find(), set() or remove() of a
// value that is not const), so a copy costs nothing and one object referenced
// many times costs its memory once; so are long keys, which never change.
class Value {
public:
    enum class Kind { Dictionary, Array, String, Integer, Real, Boolean, Data, Date };

    // A dictionary's key: its text, read as the std::string or std::string_view
    // it is and compared as one. The text of a key longer than longestInPlace
    // bytes is held once for all its copies, so that a key many dictionaries
    // hold costs its text once (a list whose dictionaries refer to one key object
    // is read so, as plistlib keeps one string); a shorter one is held in place,
    // as a std::string holds it without allocating.
    class Key {
    public:
        static constexpr std::size_t longestInPlace = 15;

        Key() = default;
        Key(std::string text) {
            if (text.size() > longestInPlace) shared_ = SharedOnWrite<std::string>(std::move(text));
            else own_ = std::move(text);
        }
        Key(std::string_view text) : Key(std::string(text)) {}
        Key(const char* text) : Key(std::string(text != nullptr ? text : "")) {}

        const std::string& string() const { return shared_ ? shared_.get() : own_; }
        operator const std::string&() const { return string(); }
        operator std::string_view() const { return string(); }
        std::size_t size() const { return string().size(); }
        bool empty() const { return string().empty(); }
        const char* data() const { return string().data(); }
        const char* c_str() const { return string().c_str(); }

        // With another key, a std::string, a std::string_view or a C string.
        template <class Text>
            requires std::convertible_to<const Text&, std::string_view>
        friend bool operator==(const Key& key, const Text& text) {
            return std::string_view(key) == std::string_view(text);
        }
        template <class Text>
            requires std::convertible_to<const Text&, std::string_view>
        friend std::strong_ordering operator<=>(const Key& key, const Text& text) {
            return std::string_view(key) <=> std::string_view(text);
        }
        friend std::string operator+(std::string text, const Key& key) { return text += key.string(); }
        friend std::string operator+(const Key& key, std::string_view text) { return key.string() + std::string(text); }

    private:
        std::string own_;
        SharedOnWrite<std::string> shared_;
    };

    using Dictionary = std::map<Key, Value, std::less<>>;
    using Array = std::vector<Value>;
    using Bytes = std::vector<std::uint8_t>;

    Value() : storage_(SharedOnWrite<Dictionary>{}) {}
    Value(Dictionary dictionary) : storage_(SharedOnWrite<Dictionary>(std::move(dictionary))) {}
    Value(Array array) : storage_(SharedOnWrite<Array>(std::move(array))) {}
    Value(std::string text) : storage_(SharedOnWrite<std::string>(std::move(text))) {}
    Value(std::string_view text) : Value(std::string(text)) {}
    Value(const char* text) : Value(std::string(text != nullptr ? text : "")) {}
    Value(bool boolean) : storage_(boolean) {}
    // Every integer type but bool, each with its own value: unsigned 64-bit ones
    // above the signed range too.
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T integer) : storage_(integerStorage(integer)) {}
    Value(double real) : storage_(real) {}
    Value(float real) : storage_(static_cast<double>(real)) {}
    Value(Bytes data) : storage_(SharedOnWrite<Bytes>(std::move(data))) {}
    Value(platform::Date date) : storage_(date) {}

    Kind kind() const {
        return storage_.index() == largeIntegerIndex ? Kind::Integer : static_cast<Kind>(storage_.index());
    }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isString() const { return kind() == Kind::String; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isReal() const { return kind() == Kind::Real; }
    bool isBoolean() const { return kind() == Kind::Boolean; }
    bool isData() const { return kind() == Kind::Data; }
    bool isDate() const { return kind() == Kind::Date; }

    const Dictionary* dictionary() const { return shared<Dictionary>(); }
    // Changeable: a container shared with a copy is copied first (shallowly).
    Dictionary* dictionary() { return changeable<Dictionary>(); }
    const Array* array() const { return shared<Array>(); }
    Array* array() { return changeable<Array>(); }
    const std::string* string() const { return shared<std::string>(); }
    const Bytes* data() const { return shared<Bytes>(); }
    // An integer within the signed 64-bit range; empty for one above it.
    std::optional<std::int64_t> integer() const;
    // An integer from 0 to 2^64 - 1.
    std::optional<std::uint64_t> unsignedInteger() const;
    std::optional<double> real() const;
    // An integer or a real, as a double.
    std::optional<double> number() const;
    std::optional<bool> boolean() const;
    std::optional<platform::Date> date() const;

    // Dictionary lookup: nullptr when the key is missing or this is no dictionary.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Sets a dictionary entry; returns false (and changes nothing) when this is
    // no dictionary.
    bool set(std::string key, Value value);
    // Removes a dictionary entry; returns whether one was removed.
    bool remove(std::string_view key);

    // The same for every copy sharing this container, text or data (until one is
    // changed); none for the other kinds and for one that no copy shares, which a
    // walk meets once. Writers write what shares one identity once.
    const void* sharedIdentity() const;

    // Entries of a dictionary or elements of an array; 0 for the other kinds.
    std::size_t count() const;

    // Deepest nesting of containers; a scalar or an empty container has depth 1.
    std::size_t depth() const;

    // A readable rendering for console dumps, in the old-style property-list
    // notation: { key = value; }, ( a, b ), "text" where quoting is needed, data as
    // {length = 3, bytes = 0x0a1b2c}, dates as 2001-01-01 00:00:00 +0000.
    std::string description() const;

    static std::string_view kindName(Kind kind);

    friend bool operator==(const Value& a, const Value& b);

private:
    void describe(std::string& out, int indent) const;

    template <class T>
    const T* shared() const {
        const auto* held = std::get_if<SharedOnWrite<T>>(&storage_);
        return held != nullptr ? &held->get() : nullptr;
    }
    template <class T>
    T* changeable() {
        auto* held = std::get_if<SharedOnWrite<T>>(&storage_);
        return held != nullptr ? &held->mutate() : nullptr;
    }

    using Storage = std::variant<SharedOnWrite<Dictionary>, SharedOnWrite<Array>, SharedOnWrite<std::string>,
                                 std::int64_t, double, bool, SharedOnWrite<Bytes>, platform::Date, std::uint64_t>;
    // Integers above the signed 64-bit range, and only they, are kept unsigned,
    // so that every integer has one form and equality compares values.
    static constexpr std::size_t largeIntegerIndex = 8;
    template <std::integral T>
    static Storage integerStorage(T integer) {
        if constexpr (std::is_unsigned_v<T>) {
            if (integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return static_cast<std::uint64_t>(integer);
            }
        }
        return static_cast<std::int64_t>(integer);
    }

    Storage storage_;
};

} // namespace platform
