#include "platform/audio/RealtimeKit.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>

// Works on any thread, with or without an application object: Qt DBus runs every
// connection on a thread of its own, and a blocking call only waits for it.

namespace platform {

namespace {

constexpr auto kService = "org.freedesktop.RealtimeKit1";
constexpr auto kPath = "/org/freedesktop/RealtimeKit1";
constexpr auto kInterface = "org.freedesktop.RealtimeKit1";
// An absent or hung service costs the caller at most this per call. Connecting is
// bounded by libdbus alone: a bus daemon that takes the connection and never
// greets it holds the caller for libdbus's own 25 s.
constexpr int kCallTimeoutMilliseconds = 1000;

// A private connection to the system bus for one request, closed after it, so that
// concurrent requests never share one and no connection outlives its use. The
// address is DBUS_SYSTEM_BUS_ADDRESS as libdbus first read it in this process. Not
// connectToBus(address): where a bus fails its greeting, Qt drops that connection
// unclosed, which libdbus answers by aborting the process.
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

std::string describe(const QDBusMessage& reply) {
    return reply.errorName().toStdString() + " (" + reply.errorMessage().toStdString() + ")";
}

// An integer property of the service, read through org.freedesktop.DBus.Properties.
std::optional<qlonglong> integerProperty(const QDBusConnection& bus, const char* name, std::string& why) {
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QString::fromLatin1(kInterface) << QString::fromLatin1(name);
    const QDBusMessage reply = bus.call(get, QDBus::Block, kCallTimeoutMilliseconds);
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

bool makeThreadRealtimeThroughRealtimeKit(pid_t thread, int priority, std::string& why) {
    if (thread <= 0 || priority < 1) {
        why = "no thread or no real-time priority asked (thread " + std::to_string(thread) + ", priority " +
              std::to_string(priority) + ")";
        return false;
    }
    const SystemBusConnection bus;
    if (!bus.connection().isConnected()) {
        const QDBusError error = bus.connection().lastError();
        why = "no system bus: " + error.name().toStdString() + " (" + error.message().toStdString() + ")";
        return false;
    }

    const std::optional<qlonglong> mostCPUTime = integerProperty(bus.connection(), "RTTimeUSecMax", why);
    if (!mostCPUTime)
        return false;
    if (*mostCPUTime <= 0) {
        why = "RealtimeKit gave RTTimeUSecMax " + std::to_string(*mostCPUTime);
        return false;
    }
    if (!limitRealtimeCPUTime(*mostCPUTime, why))
        return false;

    const std::optional<qlonglong> highest = integerProperty(bus.connection(), "MaxRealtimePriority", why);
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
    const QDBusMessage reply = bus.connection().call(request, QDBus::Block, kCallTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        why = "RealtimeKit did not grant priority " + std::to_string(granted) + ": " + describe(reply);
        return false;
    }
    return true;
}

} // namespace platform
