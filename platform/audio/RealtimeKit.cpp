#include "platform/audio/RealtimeKit.h"

#include "platform/foundation/Console.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

// Works on any thread, with or without an application object: Qt DBus runs every
// connection on a thread of its own, and a blocking call only waits for it.

namespace platform {

namespace {

constexpr auto kService = "org.freedesktop.RealtimeKit1";
constexpr auto kPath = "/org/freedesktop/RealtimeKit1";
constexpr auto kInterface = "org.freedesktop.RealtimeKit1";
// libdbus's own, where DBUS_SYSTEM_BUS_ADDRESS is not set.
constexpr std::string_view kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

using Clock = std::chrono::steady_clock;

std::string seconds(std::chrono::milliseconds bound) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(bound.count()) / 1000.0);
    return text;
}

std::string describeErrno(int error) { return std::error_code(error, std::generic_category()).message(); }

// The system bus's address as libdbus reads it, once per process. Never destroyed:
// a request may still run while the process ends.
const std::string& systemBusAddress() {
    static const std::string* const address = [] {
        const char* set = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        return new std::string(set ? std::string_view(set) : kDefaultSystemBus);
    }();
    return *address;
}

std::string unescaped(std::string_view value) {
    std::string plain;
    for (std::size_t at = 0; at < value.size(); ++at) {
        if (value[at] == '%' && at + 2 < value.size()) {
            plain += static_cast<char>(std::strtol(std::string(value.substr(at + 1, 2)).c_str(), nullptr, 16));
            at += 2;
        } else {
            plain += value[at];
        }
    }
    return plain;
}

struct UnixSocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    std::string named;  // as a line names it: quoted, escaped and bounded
};

// The Unix sockets a D-Bus address names, in its order: entries split by ';', each
// "unix:path=…" or "unix:abstract=…" among other keys, values %-escaped.
std::vector<UnixSocketAddress> unixSocketsOf(std::string_view address) {
    std::vector<UnixSocketAddress> sockets;
    while (!address.empty()) {
        const std::size_t end = std::min(address.find(';'), address.size());
        std::string_view entry = address.substr(0, end);
        address.remove_prefix(std::min(end + 1, address.size()));
        if (!entry.starts_with("unix:"))
            continue;
        entry.remove_prefix(5);
        while (!entry.empty()) {
            const std::size_t pairEnd = std::min(entry.find(','), entry.size());
            const std::string_view pair = entry.substr(0, pairEnd);
            entry.remove_prefix(std::min(pairEnd + 1, entry.size()));
            const bool path = pair.starts_with("path=");
            if (!path && !pair.starts_with("abstract="))
                continue;
            const std::string name = unescaped(pair.substr(pair.find('=') + 1));
            UnixSocketAddress socket;
            socket.address.sun_family = AF_UNIX;
            // An abstract name starts with a zero byte and has no terminating one.
            const std::size_t offset = path ? 0 : 1;
            if (name.empty() || name.size() + offset >= sizeof socket.address.sun_path)
                continue;
            name.copy(socket.address.sun_path + offset, name.size());
            socket.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() + (path ? 1 : 0));
            socket.named = Console::quoted(path ? name : "@" + name, '\'');
            sockets.push_back(socket);
        }
    }
    return sockets;
}

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// False once the deadline passes with nothing to do on the descriptor.
bool readyBefore(int descriptor, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched{descriptor, events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true;  // what is ready, or what went wrong, the next call says
    }
}

void appendUint32(std::string& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
}

// The bus's Hello, as libdbus sends it first: a little-endian method call with no body.
std::string helloMessage() {
    std::string fields;
    const auto field = [&](char code, char type, std::string_view value) {
        fields.resize((fields.size() + 7) / 8 * 8, '\0');  // each field is a struct: 8-aligned
        fields += {code, '\1', type, '\0'};
        appendUint32(fields, static_cast<std::uint32_t>(value.size()));
        fields += value;
        fields += '\0';
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(6, 's', "org.freedesktop.DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    std::string message = {'l', '\1', '\0', '\1'};  // method call, version 1
    appendUint32(message, 0);                       // no body
    appendUint32(message, 1);                       // serial
    appendUint32(message, static_cast<std::uint32_t>(fields.size()));
    message += fields;
    message.resize((message.size() + 7) / 8 * 8, '\0');
    return message;
}

// Whether the bus at a socket answers a client before a deadline, as far as libdbus
// waits for it on Qt DBus's one thread: the greeting, for which libdbus's own poll
// has no bound at all, and the Hello after it, which libdbus gives 25 s. Offers
// EXTERNAL authentication as libdbus does, then says Hello and waits for a word of
// the answer, and hangs up.
class BusProbe {
public:
    BusProbe(const UnixSocketAddress& socket, Clock::time_point deadline, std::chrono::milliseconds bound)
        : socket_(socket), deadline_(deadline),
          silent_("the system bus did not answer within " + seconds(bound)),
          connection_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}

    // The reason when it does not answer.
    std::optional<std::string> fails() {
        if (connection_.get() < 0)
            return "no socket for the system bus: " + describeErrno(errno);
        if (::connect(connection_.get(), reinterpret_cast<const sockaddr*>(&socket_.address), socket_.length) != 0) {
            // A Unix socket whose backlog is full takes no connection now.
            if (errno == EAGAIN)
                return silent_;
            return "no system bus at " + socket_.named + ": " + describeErrno(errno);
        }
        char uid[16];
        std::snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(::geteuid()));
        std::string offer(1, '\0');
        offer += "AUTH EXTERNAL ";
        for (const char digit : std::string_view(uid)) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(static_cast<unsigned char>(digit)));
            offer += hex;
        }
        offer += "\r\n";
        std::string answer;
        if (auto failed = send(offer))
            return failed;
        while (answer.find('\n') == std::string::npos)
            if (auto failed = receive(answer))
                return failed;
        // Refused: libdbus tries other ways, which the bus answers just as well.
        if (!answer.starts_with("OK "))
            return std::nullopt;
        if (auto failed = send("BEGIN\r\n" + helloMessage()))
            return failed;
        answer.clear();
        return receive(answer);
    }

private:
    std::optional<std::string> dropped() const {
        return "the system bus at " + socket_.named + " dropped the connection: " + describeErrno(errno);
    }

    std::optional<std::string> send(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            if (!readyBefore(connection_.get(), POLLOUT, deadline_))
                return silent_;
            const ssize_t written = ::send(connection_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (written < 0 && errno != EAGAIN && errno != EINTR)
                return dropped();
            if (written > 0)
                sent += static_cast<std::size_t>(written);
        }
        return std::nullopt;
    }

    // Appends what arrives next, at least a byte.
    std::optional<std::string> receive(std::string& received) {
        for (;;) {
            if (!readyBefore(connection_.get(), POLLIN, deadline_))
                return silent_;
            char bytes[256];
            const ssize_t count = ::recv(connection_.get(), bytes, sizeof bytes, 0);
            if (count == 0)
                return "the system bus at " + socket_.named + " hung up unanswered";
            if (count > 0) {
                received.append(bytes, static_cast<std::size_t>(count));
                return std::nullopt;
            }
            if (errno != EAGAIN && errno != EINTR)
                return dropped();
        }
    }

    const UnixSocketAddress& socket_;
    const Clock::time_point deadline_;
    const std::string silent_;
    const Descriptor connection_;
};

// The reason when none of the bus's Unix sockets answers a client, within `bound` for all.
std::optional<std::string> systemBusIsSilent(std::chrono::milliseconds bound) {
    const std::vector<UnixSocketAddress> sockets = unixSocketsOf(systemBusAddress());
    if (sockets.empty())
        return "no system bus: its address names no Unix socket (" + Console::quoted(systemBusAddress(), '\'') + ")";
    const Clock::time_point deadline = Clock::now() + bound;
    std::optional<std::string> first;
    for (const UnixSocketAddress& socket : sockets) {
        std::optional<std::string> failed = BusProbe(socket, deadline, bound).fails();
        if (!failed)
            return std::nullopt;
        if (!first)
            first = std::move(failed);
    }
    return first;
}

// A private connection to the system bus for one request, closed after it, so that
// concurrent requests never share one and no connection outlives its use. The
// address is DBUS_SYSTEM_BUS_ADDRESS as libdbus first read it in this process. Not
// connectToBus(address): where a bus fails its greeting, Qt drops that connection
// unclosed, which libdbus answers by aborting the process. Made only after the bus
// answered a probe: Qt opens it on Qt DBus's one thread, which a silent bus would
// hold for good, and with it every connection of the process and its exit.
class SystemBusConnection {
public:
    SystemBusConnection()
        : name_(uniqueName()), connection_(QDBusConnection::connectToBus(QDBusConnection::SystemBus, name_)) {}
    ~SystemBusConnection() { QDBusConnection::disconnectFromBus(name_); }
    SystemBusConnection(const SystemBusConnection&) = delete;
    SystemBusConnection& operator=(const SystemBusConnection&) = delete;

    const QDBusConnection& connection() const { return connection_; }

private:
    static QString uniqueName() {
        static std::atomic<unsigned> requests{0};
        return QStringLiteral("kov_realtimekit_%1").arg(requests.fetch_add(1) + 1);
    }

    QString name_;
    QDBusConnection connection_;
};

// A D-Bus error as a reason gives it: its name, which the bus checks is a name,
// and the message, which are another program's words: quoted, escaped and bounded.
std::string describeError(const QString& name, const QString& message) {
    return Console::shown(name.toStdString()) + " (" + Console::quoted(message.toStdString(), '\'') + ")";
}

std::string describe(const QDBusMessage& reply) { return describeError(reply.errorName(), reply.errorMessage()); }

// An integer property of the service, read through org.freedesktop.DBus.Properties.
std::optional<qlonglong> integerProperty(const QDBusConnection& bus, const char* name, std::chrono::milliseconds bound,
                                         std::string& why) {
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QString::fromLatin1(kInterface) << QString::fromLatin1(name);
    const QDBusMessage reply = bus.call(get, QDBus::Block, static_cast<int>(bound.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        why = std::string("RealtimeKit did not give ") + name + ": " + describe(reply);
        return std::nullopt;
    }
    const QVariant value =
        reply.arguments().size() == 1 ? qvariant_cast<QDBusVariant>(reply.arguments().front()).variant() : QVariant();
    const int type = value.typeId();
    if (type != QMetaType::Int && type != QMetaType::UInt && type != QMetaType::LongLong) {
        why = std::string("RealtimeKit gave ") + name + " as no integer";
        return std::nullopt;
    }
    return value.toLongLong();
}

// The service refuses a process that could hog a core: its real-time threads must be
// stopped after `most` microseconds of CPU time without blocking. Only lowers, soft
// and hard limit alike; a process without privileges cannot raise them again.
bool limitRealtimeCPUTime(qlonglong most, std::string& why) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        why = "cannot read RLIMIT_RTTIME: " + std::error_code(errno, std::generic_category()).message();
        return false;
    }
    const auto bound = static_cast<rlim_t>(most);
    if (limit.rlim_cur <= bound && limit.rlim_max <= bound)
        return true;
    limit.rlim_cur = std::min(limit.rlim_cur, bound);
    limit.rlim_max = std::min(limit.rlim_max, bound);
    if (::setrlimit(RLIMIT_RTTIME, &limit) != 0) {
        why = "cannot lower RLIMIT_RTTIME to " + std::to_string(most) +
              " us: " + std::error_code(errno, std::generic_category()).message();
        return false;
    }
    return true;
}

} // namespace

bool makeThreadRealtimeThroughRealtimeKit(pid_t thread, int priority, std::string& why,
                                          std::chrono::milliseconds bound) {
    if (thread <= 0 || priority < 1) {
        why = "no thread or no real-time priority asked (thread " + std::to_string(thread) + ", priority " +
              std::to_string(priority) + ")";
        return false;
    }
    if (std::optional<std::string> silent = systemBusIsSilent(bound)) {
        why = std::move(*silent);
        return false;
    }
    const SystemBusConnection bus;
    if (!bus.connection().isConnected()) {
        const QDBusError error = bus.connection().lastError();
        why = "no system bus: " + describeError(error.name(), error.message());
        return false;
    }

    const std::optional<qlonglong> mostCPUTime = integerProperty(bus.connection(), "RTTimeUSecMax", bound, why);
    if (!mostCPUTime)
        return false;
    if (*mostCPUTime <= 0) {
        why = "RealtimeKit gave RTTimeUSecMax " + std::to_string(*mostCPUTime);
        return false;
    }
    if (!limitRealtimeCPUTime(*mostCPUTime, why))
        return false;

    const std::optional<qlonglong> highest = integerProperty(bus.connection(), "MaxRealtimePriority", bound, why);
    if (!highest)
        return false;
    const qlonglong granted = std::min<qlonglong>(priority, *highest);
    if (granted < 1) {
        why = "RealtimeKit allows no real-time priority (MaxRealtimePriority " + std::to_string(*highest) + ")";
        return false;
    }

    QDBusMessage request = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                          QString::fromLatin1(kInterface),
                                                          QStringLiteral("MakeThreadRealtime"));
    request << QVariant::fromValue(static_cast<quint64>(thread)) << QVariant::fromValue(static_cast<quint32>(granted));
    const QDBusMessage reply = bus.connection().call(request, QDBus::Block, static_cast<int>(bound.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        why = "RealtimeKit did not grant priority " + std::to_string(granted) + ": " + describe(reply);
        return false;
    }
    return true;
}

} // namespace platform
