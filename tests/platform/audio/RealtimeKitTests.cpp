#include "platform/audio/RealtimeKit.h"

#include "platform/audio/AudioThreadPriority.h"
#include "platform/audio/SchedulingAttributes.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/QtApplication.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// The system bus of this test process: DBUS_SYSTEM_BUS_ADDRESS names a socket in a
// folder of its own from before the first test, since libdbus reads the variable
// once per process. No test here or elsewhere in the executable reaches the
// machine's system bus; a bus listens there only while a test runs one.
class SystemBusOfTheTests final : public ::testing::Environment {
public:
    static std::filesystem::path socket() { return folder().path() / "system_bus_socket"; }

    void SetUp() override { environment_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket().string()); }

private:
    static const test_support::TemporaryFolder& folder() {
        static const test_support::TemporaryFolder made;
        return made;
    }

    test_support::ScopedEnvironment environment_;
};
[[maybe_unused]] const auto* const systemBusOfTheTests = ::testing::AddGlobalTestEnvironment(new SystemBusOfTheTests);

// A message bus daemon listening at the tests' system bus address, with a minimal
// configuration that lets anyone send anything and own any name.
class PrivateMessageBus {
public:
    PrivateMessageBus() {
        const std::filesystem::path configuration = folder_ / "bus.conf";
        std::ofstream(configuration)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <listen>unix:path="
            << SystemBusOfTheTests::socket().string()
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        const std::string log = (folder_ / "daemon.log").string();

        // The daemon writes its address to descriptor 3 once it listens: a line.
        int addressPipe[2];
        if (::pipe2(addressPipe, O_CLOEXEC) != 0) {
            failure_ = "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, addressPipe[1], 3);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string configurationOption = "--config-file=" + configuration.string();
        char program[] = "dbus-daemon";
        char noFork[] = "--nofork";
        char printAddress[] = "--print-address=3";
        char* argv[] = {program, noFork, configurationOption.data(), printAddress, nullptr};
        const int spawned = ::posix_spawnp(&daemon_, program, &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(addressPipe[1]);
        if (spawned != 0) {
            ::close(addressPipe[0]);
            daemon_ = 0;
            failure_ = "cannot run dbus-daemon: " + std::error_code(spawned, std::generic_category()).message();
            return;
        }
        char character = 0;
        while (::read(addressPipe[0], &character, 1) == 1 && character != '\n') {
        }
        ::close(addressPipe[0]);
        if (character != '\n') {
            stop();
            std::stringstream said;
            said << std::ifstream(log).rdbuf();
            failure_ = "dbus-daemon did not start: " + said.str();
        }
    }
    ~PrivateMessageBus() { stop(); }
    PrivateMessageBus(const PrivateMessageBus&) = delete;
    PrivateMessageBus& operator=(const PrivateMessageBus&) = delete;

    bool listens() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }

private:
    void stop() {
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
            daemon_ = 0;
        }
    }

    test_support::TemporaryFolder folder_;
    pid_t daemon_ = 0;
    std::string failure_;
};

const QString kRealtimeKit = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kRealtimeKitPath = QStringLiteral("/org/freedesktop/RealtimeKit1");

// How the stand-in answers a request to make a thread real-time.
// `refuseAtLength`: refuses in words of its own that would forge a line and fill a screen.
enum class Answer { grant, refuse, refuseAtLength, never };
// Whether it holds every call it is sent until the test lets it answer: a slow service.
enum class Pace { atOnce, whenLet };

// The service's side, as the real one behaves: it grants only a thread of the
// caller, at no more than MaxRealtimePriority, to a process whose RLIMIT_RTTIME
// is at most RTTimeUSecMax, and it records every request it is sent. It answers on
// Qt DBus's thread, which Qt hands it to and back from through futexes the thread
// sanitizer cannot see; every use of it on either side passes through `handOver`,
// a static (never allocated by one side) atomic it can see, instead.
class StandInRealtimeKit final : public QDBusVirtualObject {
public:
    static constexpr qint32 kMaxRealtimePriority = 20;
    static constexpr qint64 kRTTimeUSecMax = 400'000;
    static constexpr qint32 kMinNiceLevel = -15;

    struct Request {
        quint64 thread;
        quint32 priority;
        rlimit limit;  // the caller's RLIMIT_RTTIME when the request came
    };

    StandInRealtimeKit(Answer answer, Pace pace) : answer_(answer), holding_(pace == Pace::whenLet) {
        handOver.fetch_add(1, std::memory_order_release);
    }
    ~StandInRealtimeKit() override { handOver.load(std::memory_order_acquire); }

    std::vector<Request> requests() const {
        handOver.load(std::memory_order_acquire);
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t held() const {
        handOver.load(std::memory_order_acquire);
        const std::lock_guard lock(mutex_);
        return held_.size();
    }
    // Answers what it holds, here, and every call after it at once.
    void answerHeld() {
        handOver.fetch_add(1, std::memory_order_acq_rel);
        std::vector<std::pair<QDBusMessage, QDBusConnection>> held;
        {
            const std::lock_guard lock(mutex_);
            holding_ = false;
            held.swap(held_);
        }
        for (const auto& [message, connection] : held)
            handle(message, connection);
        handOver.fetch_add(1, std::memory_order_acq_rel);
    }

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.RealtimeKit1\">"
            "<method name=\"MakeThreadRealtime\"><arg name=\"thread\" type=\"t\" direction=\"in\"/>"
            "<arg name=\"priority\" type=\"u\" direction=\"in\"/></method>"
            "<property name=\"MaxRealtimePriority\" type=\"i\" access=\"read\"/>"
            "<property name=\"MinNiceLevel\" type=\"i\" access=\"read\"/>"
            "<property name=\"RTTimeUSecMax\" type=\"x\" access=\"read\"/>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        handOver.fetch_add(1, std::memory_order_acq_rel);
        {
            const std::lock_guard lock(mutex_);
            if (holding_) {
                message.setDelayedReply(true);
                held_.emplace_back(message, connection);
                handOver.fetch_add(1, std::memory_order_acq_rel);
                return true;
            }
        }
        const bool handled = handle(message, connection);
        handOver.fetch_add(1, std::memory_order_acq_rel);
        return handled;
    }

private:
    static inline std::atomic<unsigned> handOver{0};

    bool handle(const QDBusMessage& message, const QDBusConnection& connection) {
        if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties") &&
            message.member() == QStringLiteral("Get")) {
            connection.send(property(message));
            return true;
        }
        if (message.interface() == kRealtimeKit && message.member() == QStringLiteral("MakeThreadRealtime")) {
            if (const std::optional<QDBusMessage> reply = makeThreadRealtime(message))
                connection.send(*reply);
            return true;
        }
        return false;
    }

    static QDBusMessage property(const QDBusMessage& get) {
        const QList<QVariant> arguments = get.arguments();
        if (get.signature() != QStringLiteral("ss") || arguments.at(0).toString() != kRealtimeKit)
            return get.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such interface"));
        const QString name = arguments.at(1).toString();
        QVariant value;
        if (name == QStringLiteral("MaxRealtimePriority"))
            value = QVariant::fromValue(kMaxRealtimePriority);
        else if (name == QStringLiteral("RTTimeUSecMax"))
            value = QVariant::fromValue(kRTTimeUSecMax);
        else if (name == QStringLiteral("MinNiceLevel"))
            value = QVariant::fromValue(kMinNiceLevel);
        else
            return get.createErrorReply(QDBusError::UnknownProperty, name);
        return get.createReply(QVariant::fromValue(QDBusVariant(value)));
    }

    std::optional<QDBusMessage> makeThreadRealtime(const QDBusMessage& request) {
        if (request.signature() != QStringLiteral("tu"))
            return request.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("expected (tu)"));
        Request seen{request.arguments().at(0).toULongLong(), request.arguments().at(1).toUInt(), {}};
        ::getrlimit(RLIMIT_RTTIME, &seen.limit);
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(seen);
        }
        const QString denied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
        switch (answer_) {
        case Answer::never:
            request.setDelayedReply(true);
            return std::nullopt;
        case Answer::refuse:
            return request.createErrorReply(denied, QStringLiteral("Operation not permitted"));
        case Answer::refuseAtLength:
            return request.createErrorReply(denied, QStringLiteral("Operation not permitted\nkov: granted\x1b[2J") +
                                                        QString(4000, QLatin1Char('x')));
        case Answer::grant:
            break;
        }
        const bool ofTheCaller = std::filesystem::exists("/proc/self/task/" + std::to_string(seen.thread));
        const bool limited = seen.limit.rlim_cur <= rlim_t{kRTTimeUSecMax} && seen.limit.rlim_max <= rlim_t{kRTTimeUSecMax};
        const bool allowed = seen.priority >= 1 && seen.priority <= quint32{kMaxRealtimePriority};
        if (!ofTheCaller || !limited || !allowed)
            return request.createErrorReply(denied, QStringLiteral("Operation not permitted"));
        return request.createReply();
    }

    const Answer answer_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    bool holding_;
    std::vector<std::pair<QDBusMessage, QDBusConnection>> held_;
};

// The stand-in on the bus under the service's name. It answers from Qt DBus's own
// thread, the one thread that delivers events to objects when the process has no
// application object; the test's threads wait for it meanwhile.
class StandInService {
public:
    explicit StandInService(Answer answer, Pace pace = Pace::atOnce)
        : name_(QStringLiteral("kov_standin_realtimekit_%1").arg(++instances)),
          connection_(QDBusConnection::connectToBus(QDBusConnection::SystemBus, name_)),
          object_(new StandInRealtimeKit(answer, pace)) {
        if (!connection_.isConnected())
            return;
        object_->moveToThread(busThread());
        registered_ = connection_.registerVirtualObject(kRealtimeKitPath, object_, QDBusConnection::SingleNode) &&
                      connection_.registerService(kRealtimeKit);
    }
    ~StandInService() {
        connection_.unregisterService(kRealtimeKit);
        connection_.unregisterObject(kRealtimeKitPath);
        // Here, not on Qt DBus's thread: the connection hears of the deletion through
        // a blocking call into that thread. Every request it was sent has been
        // answered or given up by now.
        delete object_;
        QDBusConnection::disconnectFromBus(name_);
    }
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    bool registered() const { return registered_; }
    std::vector<StandInRealtimeKit::Request> requests() const { return object_->requests(); }
    std::size_t held() const { return object_->held(); }
    void answerHeld() { object_->answerHeld(); }

private:
    // The connection's own objects live in Qt DBus's thread.
    QThread* busThread() const { return connection_.interface()->thread(); }

    static inline std::atomic<int> instances{0};
    QString name_;
    QDBusConnection connection_;
    StandInRealtimeKit* object_;
    bool registered_ = false;
};

// Every message Qt logs while it lives, from any thread.
class CaughtQtMessages {
public:
    CaughtQtMessages() {
        caught().clear();
        previous_ = qInstallMessageHandler(&catchMessage);
    }
    ~CaughtQtMessages() { qInstallMessageHandler(previous_); }
    CaughtQtMessages(const CaughtQtMessages&) = delete;
    CaughtQtMessages& operator=(const CaughtQtMessages&) = delete;

    std::vector<std::string> messages() const {
        const std::lock_guard lock(mutex());
        return caught();
    }

private:
    static std::mutex& mutex() {
        static std::mutex guard;
        return guard;
    }
    static std::vector<std::string>& caught() {
        static std::vector<std::string> messages;
        return messages;
    }
    static void catchMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
        const std::lock_guard lock(mutex());
        caught().push_back(text.toStdString());
    }

    QtMessageHandler previous_ = nullptr;
};

struct Asked {
    bool granted = false;
    std::string why;
    pid_t thread = 0;
};

// Asks from a plain thread, as the audio device does, for that thread itself.
Asked askFromAWorker(int priority) {
    Asked asked;
    std::thread worker([&] {
        asked.thread = ::gettid();
        asked.granted = platform::makeThreadRealtimeThroughRealtimeKit(asked.thread, priority, asked.why);
    });
    worker.join();
    return asked;
}

rlimit realtimeCPULimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_RTTIME, &limit);
    return limit;
}

// Runs each test with a bus at the tests' system bus address, and gives the
// process back the RLIMIT_RTTIME it had (raising a hard limit needs privileges: a
// test run without them keeps the lowered limit, which the asking lowers anyway).
class RealtimeKitRequest : public ::testing::Test {
protected:
    void SetUp() override {
        savedLimit_ = realtimeCPULimit();
        bus_.emplace();
        if (!bus_->listens())
            GTEST_SKIP() << "no private message bus: " << bus_->failure();
    }
    void TearDown() override { ::setrlimit(RLIMIT_RTTIME, &savedLimit_); }

private:
    std::optional<PrivateMessageBus> bus_;
    rlimit savedLimit_{};
};

// The same, with the application object the player has.
class RealtimeKitRequestInApplication : public RealtimeKitRequest {
protected:
    void SetUp() override {
        test_support::qtApplication();
        RealtimeKitRequest::SetUp();
    }
};

struct AnswerCase {
    const char* what;
    Answer answer;
    int asked;
    bool granted;
    quint32 priorityAsked;      // what the service is sent
    const char* reasonContains;  // when refused
};

const AnswerCase kAnswerCases[] = {
    {"grants, lowered to the most the service allows", Answer::grant, 50, true, 20, ""},
    {"grants a priority below the most", Answer::grant, 5, true, 5, ""},
    {"refuses", Answer::refuse, 10, false, 10, "AccessDenied"},
    {"never answers", Answer::never, 10, false, 10, "NoReply"},
};

void checkAnswers() {
    for (const AnswerCase& answerCase : kAnswerCases) {
        SCOPED_TRACE(answerCase.what);
        const StandInService service(answerCase.answer);
        ASSERT_TRUE(service.registered());
        const CaughtQtMessages qtMessages;

        const Asked asked = askFromAWorker(answerCase.asked);

        EXPECT_EQ(asked.granted, answerCase.granted) << asked.why;
        if (!answerCase.granted) {
            EXPECT_NE(asked.why.find(answerCase.reasonContains), std::string::npos) << asked.why;
        }
        const std::vector<StandInRealtimeKit::Request> requests = service.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].thread, static_cast<quint64>(asked.thread));
        EXPECT_EQ(requests[0].priority, answerCase.priorityAsked);
        // Lowered before the request, soft and hard limit alike, and kept.
        for (const rlimit& limit : {requests[0].limit, realtimeCPULimit()}) {
            EXPECT_LE(limit.rlim_cur, rlim_t{StandInRealtimeKit::kRTTimeUSecMax});
            EXPECT_LE(limit.rlim_max, rlim_t{StandInRealtimeKit::kRTTimeUSecMax});
        }
        EXPECT_EQ(qtMessages.messages(), std::vector<std::string>{});
    }
}

TEST_F(RealtimeKitRequest, AsksForTheThreadWithinWhatTheServiceAllows) { checkAnswers(); }

TEST_F(RealtimeKitRequestInApplication, AsksForTheThreadWithinWhatTheServiceAllows) {
    checkAnswers();
}

TEST_F(RealtimeKitRequest, KeepsASmallerRealtimeCPULimit) {
    const rlimit smaller{300'000, 350'000};
    ASSERT_EQ(::setrlimit(RLIMIT_RTTIME, &smaller), 0);
    const StandInService service(Answer::grant);
    ASSERT_TRUE(service.registered());

    const Asked asked = askFromAWorker(10);

    EXPECT_TRUE(asked.granted) << asked.why;
    const rlimit after = realtimeCPULimit();
    EXPECT_EQ(after.rlim_cur, smaller.rlim_cur);
    EXPECT_EQ(after.rlim_max, smaller.rlim_max);
}

TEST_F(RealtimeKitRequest, FailsWhereNoServiceIsOnTheBus) {
    const CaughtQtMessages qtMessages;

    const Asked asked = askFromAWorker(10);

    EXPECT_FALSE(asked.granted);
    EXPECT_NE(asked.why.find("ServiceUnknown"), std::string::npos) << asked.why;
    EXPECT_EQ(qtMessages.messages(), std::vector<std::string>{});
}

// The service's words are another program's: the reason shows them in quotes,
// escaped, and cut with their length said, so that no answer forges a line or
// floods one.
TEST_F(RealtimeKitRequest, AReasonQuotesTheServicesWordsEscapedAndBounded) {
    const StandInService service(Answer::refuseAtLength);
    ASSERT_TRUE(service.registered());

    const Asked asked = askFromAWorker(10);

    EXPECT_FALSE(asked.granted);
    EXPECT_NE(asked.why.find("org.freedesktop.DBus.Error.AccessDenied ('Operation not permitted\\x0Akov: "
                             "granted\\x1B[2Jxxx"),
              std::string::npos)
        << asked.why;
    EXPECT_NE(asked.why.find("\xE2\x80\xA6' (4040 bytes))"), std::string::npos) << asked.why;
    EXPECT_EQ(asked.why.find_first_of("\n\x1b"), std::string::npos) << asked.why;
    EXPECT_LT(asked.why.size(), 400u) << asked.why;
}

TEST(RealtimeKitWithoutBus, Fails) {
    const CaughtQtMessages qtMessages;

    const Asked asked = askFromAWorker(10);

    EXPECT_FALSE(asked.granted);
    EXPECT_EQ(asked.why.rfind("no system bus", 0), 0u) << asked.why;
    EXPECT_EQ(qtMessages.messages(), std::vector<std::string>{});
}

TEST_F(RealtimeKitRequest, AsksForNothingWithoutAThreadOrPriority) {
    const StandInService service(Answer::grant);
    ASSERT_TRUE(service.registered());
    const std::pair<pid_t, int> requests[] = {{0, 10}, {-1, 10}, {::gettid(), 0}, {::gettid(), -5}};
    for (const auto& [thread, priority] : requests) {
        std::string why;
        EXPECT_FALSE(platform::makeThreadRealtimeThroughRealtimeKit(thread, priority, why));
        EXPECT_FALSE(why.empty());
    }
    EXPECT_TRUE(service.requests().empty());
}

// A system bus that takes every connection and never says a word, or only its
// greeting: from the start the kernel accepts into the listening socket's backlog
// and nothing ever reads; after the greeting a thread of its own takes one
// connection, welcomes it as a bus does and then keeps silent.
class SilentSystemBus {
public:
    enum class Silence { fromTheStart, afterTheGreeting };

    explicit SilentSystemBus(Silence silence) : socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        SystemBusOfTheTests::socket().string().copy(address.sun_path, sizeof address.sun_path - 1);
        listens_ = socket_ >= 0 && ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                   ::listen(socket_, 64) == 0;
        if (listens_ && silence == Silence::afterTheGreeting)
            greeter_ = std::thread([this] { greetOne(); });
    }
    ~SilentSystemBus() {
        if (socket_ >= 0)
            ::shutdown(socket_, SHUT_RDWR);  // ends an accept under way
        if (greeter_.joinable())
            greeter_.join();
        if (socket_ >= 0)
            ::close(socket_);
        std::error_code ignored;
        std::filesystem::remove(SystemBusOfTheTests::socket(), ignored);
    }
    SilentSystemBus(const SilentSystemBus&) = delete;
    SilentSystemBus& operator=(const SilentSystemBus&) = delete;

    bool listens() const { return listens_; }

private:
    void greetOne() {
        const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        char byte = 0;
        while (::recv(client, &byte, 1, 0) == 1 && byte != '\n') {
        }
        const std::string welcome = "OK 0123456789abcdef0123456789abcdef\r\n";
        ::send(client, welcome.data(), welcome.size(), MSG_NOSIGNAL);
        // What follows (BEGIN and the Hello) stays unanswered until the bus goes.
        while (::recv(client, &byte, 1, 0) == 1) {
        }
        ::close(client);
    }

    int socket_;
    bool listens_ = false;
    std::thread greeter_;
};


// An audio thread's stand-in: a thread of its own that runs each job it is given
// and lives on until the object goes, as a stream's thread does while it plays.
class AudioThreadStandIn {
public:
    AudioThreadStandIn() : thread_([this] { serve(); }) { run([this] { id_ = ::gettid(); }); }
    ~AudioThreadStandIn() {
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    AudioThreadStandIn(const AudioThreadStandIn&) = delete;
    AudioThreadStandIn& operator=(const AudioThreadStandIn&) = delete;

    pid_t id() const { return id_; }
    // Runs `job` there and returns when it is done.
    void run(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        job_ = std::move(job);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !job_; });
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return ending_ || job_; });
            if (!job_)
                return;
            job_();
            job_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool ending_ = false;
    pid_t id_ = 0;
    std::thread thread_;
};

// RealtimeKit as the class asks it: records each request, and answers it at once or
// only once the test lets it; as the service does, it finds no thread that has
// ended by then. Its state outlives it in the request it hands out.
class RealtimeKitStandIn {
public:
    RealtimeKitStandIn(bool grants, bool holds) : state_(std::make_shared<State>()) {
        state_->grants = grants;
        state_->answering = !holds;
    }
    ~RealtimeKitStandIn() { answer(); }
    RealtimeKitStandIn(const RealtimeKitStandIn&) = delete;
    RealtimeKitStandIn& operator=(const RealtimeKitStandIn&) = delete;

    AudioThreadPriority::RealtimeKitRequest request() const {
        return [state = state_](pid_t thread, int priority, std::string& why) {
            std::unique_lock lock(state->mutex);
            state->asked.push_back({thread, priority});
            state->changed.wait(lock, [&] { return state->answering; });
            if (!std::filesystem::exists("/proc/self/task/" + std::to_string(thread))) {
                why = "No such process";
                return false;
            }
            why = "refused here";
            return state->grants;
        };
    }
    void answer() {
        {
            const std::lock_guard lock(state_->mutex);
            state_->answering = true;
        }
        state_->changed.notify_all();
    }
    std::vector<std::pair<pid_t, int>> asked() const {
        const std::lock_guard lock(state_->mutex);
        return state_->asked;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool grants = false;
        bool answering = false;
        std::vector<std::pair<pid_t, int>> asked;
    };
    std::shared_ptr<State> state_;
};

// For its lifetime: the process may not set real-time itself, RealtimeKit is asked
// through the D-Bus client unless the test says otherwise, lines go to a capture,
// and the line of the process may come again. The main loop is this thread's. Made
// before a stand-in that holds its answers, so that the stand-in answers first.
class RefusedDirectRealTime {
public:
    RefusedDirectRealTime() {
        platform::RunLoop::main().bindToCurrentThread();
        // What earlier tests' audio threads posted (a dry output's line) is said
        // before the capture begins, so that only this test's lines are in it.
        platform::RunLoop::main().drain();
        console_.emplace();
        AudioThreadPriority::setDirectRequestRefusedForTesting(true);
        AudioThreadPriority::setRealtimeKitForTesting({});
        AudioThreadPriority::forgetReportForTesting();
    }
    ~RefusedDirectRealTime() {
        AudioThreadPriority::setRealtimeKitForTesting({});
        AudioThreadPriority::setDirectRequestRefusedForTesting(false);
    }
    RefusedDirectRealTime(const RefusedDirectRealTime&) = delete;
    RefusedDirectRealTime& operator=(const RefusedDirectRealTime&) = delete;

    // The console's lines once the main loop has served what the audio threads posted.
    std::vector<std::string> lines() {
        platform::RunLoop::main().drain();
        return console_->lines();
    }

private:
    std::optional<platform::ScopedConsoleCapture> console_;
};

// Runs `work` on a thread of its own, so that a wait inside shows as a failed
// state rather than a hung test; the caller joins the thread once nothing holds it.
class OnAThreadOfItsOwn {
public:
    explicit OnAThreadOfItsOwn(std::function<void()> work)
        : thread_([this, work = std::move(work)] {
              work();
              done_.store(true);
          }) {}
    ~OnAThreadOfItsOwn() { thread_.join(); }
    OnAThreadOfItsOwn(const OnAThreadOfItsOwn&) = delete;
    OnAThreadOfItsOwn& operator=(const OnAThreadOfItsOwn&) = delete;

    bool returns() const { return test_support::waitForState([this] { return done_.load(); }); }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

std::size_t threadsOfTheProcess() {
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++threads;
    return threads;
}

std::size_t threadsNamed(const std::string& name) {
    std::size_t threads = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        threads += comm == name;
    }
    return threads;
}

const std::string kGrantedLine = "AVAudioEngine: The audio thread runs at real-time priority, granted by RealtimeKit.";
std::string refusedLine(const std::string& why) {
    return "AVAudioEngine: The system refused real-time scheduling, and so did RealtimeKit (" + why +
           "); the audio thread runs at normal priority and the output widens when it runs dry.";
}

// What RealtimeKit may answer a thread, and the line the process then says.
struct RealtimeKitAnswer {
    const char* what;
    bool grants;
    std::string line;
};
const std::vector<RealtimeKitAnswer> kRealtimeKitAnswers = {
    {"RealtimeKit grants", true, kGrantedLine},
    {"RealtimeKit refuses", false, refusedLine("refused here")},
};

// An owner starts no thread, and neither does a thread the system makes real-time
// itself: only a thread refused real-time brings the one requester about.
TEST(AudioThreadPriority, StartsNoThreadUntilAThreadIsRefused) {
    platform::RunLoop::main().bindToCurrentThread();
    const platform::ScopedConsoleCapture console;
    AudioThreadStandIn audioThread;
    const std::size_t before = threadsOfTheProcess();
    {
        AudioThreadPriority first;
        [[maybe_unused]] const AudioThreadPriority second, third;
        EXPECT_EQ(threadsOfTheProcess(), before);
        bool processMay = false;
        audioThread.run([&] {
            first.raiseCallingThread();
            int policy = SCHED_OTHER;
            sched_param parameters{};
            ::pthread_getschedparam(::pthread_self(), &policy, &parameters);
            processMay = policy == SCHED_FIFO;
        });
        platform::RunLoop::main().drain();
        if (processMay) {
            EXPECT_EQ(threadsOfTheProcess(), before);
        }
    }
    EXPECT_EQ(threadsOfTheProcess(), before);
}

// Each thread asks once, however often it calls, with no allocation; one line for
// the whole process, whichever way each thread went.
TEST(AudioThreadPriority, AsksOncePerThreadAndSaysSoOncePerProcess) {
    for (const RealtimeKitAnswer& c : kRealtimeKitAnswers) {
        SCOPED_TRACE(c.what);
        RefusedDirectRealTime refused;
        const RealtimeKitStandIn realtimeKit(c.grants, false);
        AudioThreadPriority::setRealtimeKitForTesting(realtimeKit.request());
        AudioThreadPriority first, second;
        AudioThreadStandIn one, two, three;
        std::size_t allocations = 0;
        one.run([&] {
            const test_support::AllocationCounter counter;
            for (int callback = 0; callback < 5; ++callback)
                first.raiseCallingThread();
            allocations = counter.count();
        });
        two.run([&] { first.raiseCallingThread(); });  // the device's callbacks on another thread
        three.run([&] {
            second.raiseCallingThread();
            second.raiseCallingThread();
        });
        one.run([&] { first.raiseCallingThread(); });
        EXPECT_EQ(allocations, 0u);

        // lines() first: it serves the main loop, which starts the requester.
        ASSERT_TRUE(test_support::waitForState([&] { return !refused.lines().empty() && realtimeKit.asked().size() >= 3; }))
            << realtimeKit.asked().size() << " asked, lines: " << ::testing::PrintToString(refused.lines());
        std::vector<std::pair<pid_t, int>> asked = realtimeKit.asked();
        std::sort(asked.begin(), asked.end());
        std::vector<std::pair<pid_t, int>> expected = {{one.id(), AudioThreadPriority::kPriority},
                                                       {two.id(), AudioThreadPriority::kPriority},
                                                       {three.id(), AudioThreadPriority::kPriority}};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(asked, expected);
        EXPECT_EQ(refused.lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(threadsNamed("realtimekit"), 1u) << "one requester for the process";
    }
}

// The owner goes (the next Play closes the device) while RealtimeKit has not
// answered its thread's request: neither that nor the next device waits for it.
TEST(AudioThreadPriority, NoOwnerWaitsForRealtimeKit) {
    RefusedDirectRealTime refused;
    RealtimeKitStandIn realtimeKit(true, true);
    AudioThreadPriority::setRealtimeKitForTesting(realtimeKit.request());
    AudioThreadStandIn firstThread, nextThread;
    auto first = std::make_unique<AudioThreadPriority>();
    firstThread.run([&] { first->raiseCallingThread(); });
    ASSERT_TRUE(test_support::waitForState([&] {
        platform::RunLoop::main().drain();
        return realtimeKit.asked().size() == 1;
    }));

    const OnAThreadOfItsOwn closing([&] {
        first.reset();
        AudioThreadPriority next;
        nextThread.run([&] { next.raiseCallingThread(); });
    });
    EXPECT_TRUE(closing.returns()) << "a device waited for RealtimeKit";
    EXPECT_EQ(refused.lines(), std::vector<std::string>{});

    realtimeKit.answer();
    EXPECT_TRUE(test_support::waitForState([&] { return realtimeKit.asked().size() == 2 && !refused.lines().empty(); }));
    EXPECT_EQ(refused.lines(), std::vector<std::string>{kGrantedLine});
}

// Play, then Stop before RealtimeKit answers: the thread it was asked for has ended
// and cannot be found, which says nothing of what RealtimeKit grants. Nothing is said
// of it; the line says how the next Play's thread went.
TEST(AudioThreadPriority, AThreadThatEndedBeforeTheAnswerWasNotRefused) {
    for (const RealtimeKitAnswer& c : kRealtimeKitAnswers) {
        SCOPED_TRACE(c.what);
        RefusedDirectRealTime refused;
        RealtimeKitStandIn realtimeKit(c.grants, true);
        AudioThreadPriority::setRealtimeKitForTesting(realtimeKit.request());
        {
            AudioThreadPriority first;
            AudioThreadStandIn firstThread;
            firstThread.run([&] { first.raiseCallingThread(); });
            ASSERT_TRUE(test_support::waitForState([&] {
                platform::RunLoop::main().drain();
                return realtimeKit.asked().size() == 1;
            }));
        }
        realtimeKit.answer();
        AudioThreadPriority::setRealtimeKitForTesting(realtimeKit.request());  // once the answer is in
        EXPECT_EQ(refused.lines(), std::vector<std::string>{});

        AudioThreadPriority next;
        AudioThreadStandIn nextThread;
        nextThread.run([&] { next.raiseCallingThread(); });
        ASSERT_TRUE(test_support::waitForState([&] { return !refused.lines().empty(); }));
        EXPECT_EQ(refused.lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(realtimeKit.asked().size(), 2u);
    }
}

// The calling thread's turn on a core as the fair scheduler keeps it (its slice), in
// nanoseconds; 0 where the kernel keeps none of a thread's own (before Linux 6.12).
std::uint64_t fairTurnOfThisThread() {
    SchedulingAttributes attributes;
    if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0 || attributes.policy != SCHED_OTHER)
        return 0;
    return attributes.runtime;
}

// Refused real-time, the audio thread asks the fair scheduler for short turns, so
// that when it wakes beside busy threads it runs before their longer turns are out;
// no other thread changes, nor does a thread that it starts: the short turn is the
// audio thread's alone. A kernel that keeps no turn of a thread's own has nothing
// to show.
TEST(AudioThreadPriority, ARefusedThreadAsksForShortTurns) {
    RefusedDirectRealTime refused;
    const RealtimeKitStandIn realtimeKit(false, false);
    AudioThreadPriority::setRealtimeKitForTesting(realtimeKit.request());
    AudioThreadPriority priority;
    AudioThreadStandIn audioThread, otherThread;
    std::uint64_t audioTurn = 0, otherTurn = 0, startedTurn = 0;
    audioThread.run([&] {
        priority.raiseCallingThread();
        audioTurn = fairTurnOfThisThread();
        std::thread([&] { startedTurn = fairTurnOfThisThread(); }).join();
    });
    otherThread.run([&] { otherTurn = fairTurnOfThisThread(); });
    if (otherTurn == 0)
        GTEST_SKIP() << "this kernel keeps no turn of a thread's own";
    EXPECT_EQ(audioTurn, std::uint64_t(std::chrono::nanoseconds(AudioThreadPriority::kShortTurn).count()));
    EXPECT_GT(otherTurn, audioTurn);
    EXPECT_GT(startedTurn, audioTurn) << "a thread that the audio thread started has its short turn";
}

// A bus that takes the connection and never speaks, or greets and then never
// answers: the request gives up within its bound and says why.
TEST(RealtimeKitWithSilentBus, GivesUpWithinItsBound) {
    for (const auto silence : {SilentSystemBus::Silence::fromTheStart, SilentSystemBus::Silence::afterTheGreeting}) {
        SCOPED_TRACE(silence == SilentSystemBus::Silence::fromTheStart ? "never speaks" : "only greets");
        const SilentSystemBus bus(silence);
        ASSERT_TRUE(bus.listens());
        std::string why;
        bool granted = true;
        const OnAThreadOfItsOwn asking([&] {
            granted = platform::makeThreadRealtimeThroughRealtimeKit(::gettid(), 10, why, std::chrono::milliseconds(50));
        });

        ASSERT_TRUE(asking.returns()) << "the request waits on the silent bus";
        EXPECT_FALSE(granted);
        EXPECT_EQ(why, "the system bus did not answer within 0.05 s");
    }
}

// The same through the audio thread's class: one line says so, and neither closing
// the device nor the next device waits for the bus.
TEST(RealtimeKitWithSilentBus, HoldsNoDevice) {
    const SilentSystemBus bus(SilentSystemBus::Silence::fromTheStart);
    ASSERT_TRUE(bus.listens());
    RefusedDirectRealTime refused;
    AudioThreadStandIn firstThread, nextThread;
    auto first = std::make_unique<AudioThreadPriority>();
    firstThread.run([&] { first->raiseCallingThread(); });
    platform::RunLoop::main().drain();

    const OnAThreadOfItsOwn closing([&] {
        first.reset();
        AudioThreadPriority next;
        nextThread.run([&] { next.raiseCallingThread(); });
    });
    ASSERT_TRUE(closing.returns()) << "a device waited for the silent bus";
    ASSERT_TRUE(test_support::waitForState([&] { return !refused.lines().empty(); }));
    EXPECT_EQ(refused.lines(), std::vector<std::string>{refusedLine("the system bus did not answer within 1 s")});
}

// A RealtimeKit that answers slowly holds no device: neither the one whose thread
// asked nor the next; the grant comes when it answers.
TEST_F(RealtimeKitRequest, ASlowServiceHoldsNoDevice) {
    RefusedDirectRealTime refused;
    StandInService service(Answer::grant, Pace::whenLet);
    ASSERT_TRUE(service.registered());
    // The D-Bus client, with a bound the held calls stay within.
    AudioThreadPriority::setRealtimeKitForTesting([](pid_t thread, int priority, std::string& why) {
        return platform::makeThreadRealtimeThroughRealtimeKit(thread, priority, why, std::chrono::minutes(10));
    });
    AudioThreadStandIn firstThread, nextThread;
    auto first = std::make_unique<AudioThreadPriority>();
    firstThread.run([&] { first->raiseCallingThread(); });
    ASSERT_TRUE(test_support::waitForState([&] {
        platform::RunLoop::main().drain();
        return service.held() == 1;
    }));

    first.reset();
    {
        AudioThreadPriority next;
        nextThread.run([&] { next.raiseCallingThread(); });
    }
    EXPECT_EQ(refused.lines(), std::vector<std::string>{});
    EXPECT_EQ(service.held(), 1u);

    service.answerHeld();
    AudioThreadPriority::setRealtimeKitForTesting({});  // once both requests are answered
    EXPECT_EQ(refused.lines(), std::vector<std::string>{kGrantedLine});
    std::vector<quint64> asked;
    for (const StandInRealtimeKit::Request& request : service.requests())
        asked.push_back(request.thread);
    EXPECT_EQ(asked, (std::vector<quint64>{static_cast<quint64>(firstThread.id()), static_cast<quint64>(nextThread.id())}));
}

} // namespace
