// The help program: the browser engine of the application's web views, in a
// process of its own (platform/web/WKProcessPool.h), which starts it with the
// descriptor of its channel and its own process id.
#include "platform/web/WebChannel.h"
#include "platform/webprocess/EngineGroup.h"
#include "platform/webprocess/EngineZygotes.h"
#include "platform/webprocess/WebProcess.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QWebEngineProfile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

// Chromium frees some objects through a base of another size; not ours.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

// Ends the program and its engine's processes, which are forked into its process
// group and would otherwise go only once they notice the program gone (seconds,
// for a process that is still starting). Safe in a signal handler, and on any
// thread while another leaves the group.
[[noreturn]] void endWithTheEngine() {
    platform::engine_group::end();
    ::_exit(1);
}

// Ends the engine's processes, then the program of the signal it got, which its
// parent hears: it leaves its group for its parent's first, so that the group's
// end is not its own. Where it cannot (its parent has gone), it ends with the group.
// On the main thread only, which forks the engine's zygotes: a child it forks joins
// the group it is in, and a fork under way completes before the handler runs, so
// that no child is born into the parent's group once the program has left its own.
// The signal any other thread takes is handed to the main thread.
void endOnSignal(int signal) {
    if (::gettid() != ::getpid()) {
        ::syscall(SYS_tgkill, ::getpid(), ::getpid(), signal);
        return;
    }
    if (!platform::engine_group::leaveForTheParents()) endWithTheEngine();
    platform::engine_group::end();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, signal);
    ::raise(signal);  // pending until the handler lets it through
    ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
    ::_exit(1);
}

// The engine's start holds the main thread for a fifth of a second, seconds on a
// busy machine, before the loop that hears the channel runs: a channel closed
// meanwhile ends the program here. Once the loop runs, it hears the close itself and
// ends cleanly.
std::atomic<bool> loopRuns{false};

void watchTheChannelUntilTheLoopRuns(int channel) {
    const int watched = ::fcntl(channel, F_DUPFD_CLOEXEC, 0);
    if (watched < 0) return;
    std::thread([watched] {
        pollfd hangUp{watched, POLLRDHUP, 0};
        while (::poll(&hangUp, 1, -1) < 0 && errno == EINTR) {}
        if (!loopRuns.load()) endWithTheEngine();
        ::close(watched);
    }).detach();
}

// The channel's descriptor, for the handler below.
int channelDescriptor = -1;

// Writes the decimal digits of `value` at `at`; returns the end.
char* digits(char* at, int value) {
    char reversed[12];
    int count = 0;
    do reversed[count++] = char('0' + value % 10);
    while ((value /= 10) > 0);
    while (count > 0) *at++ = reversed[--count];
    *at = '\0';
    return at;
}

// The engine cannot start without its zygotes, and ends on a check of its own
// (SIGTRAP, SIGILL) where one ends while it starts: one killed as it is forked, say.
// Until the loop runs, the program says which ended, and how, as the zygote watch
// does later (platform/webprocess/EngineZygotes.h), and ends with its engine; the
// channel has carried nothing yet, so the message is written to it whole. The engine
// starts the unsandboxed zygote first. Otherwise the program ends of the signal.
void sayAZygoteEndedAsTheEngineStarts(int signal) {
    siginfo_t ended{};
    if (!loopRuns.load() && ::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid > 0) {
        char path[64] = "/proc/self/task/";
        digits(path + std::strlen(path), ::getpid());
        std::strcat(path, "/children");
        char children[64] = {};
        if (const int list = ::open(path, O_RDONLY | O_CLOEXEC); list >= 0) {
            [[maybe_unused]] const auto read = ::read(list, children, sizeof children - 1);
            ::close(list);
        }
        const bool first = std::atoi(children) == ended.si_pid;
        char how[32];
        std::strcpy(how, ended.si_code == CLD_EXITED ? "exit status " : "killed by signal ");
        digits(how + std::strlen(how), ended.si_status);
        const char* const texts[] = {first ? "unsandboxed zygote" : "zygote", how};
        char frame[256];
        if (const std::size_t size =
                platform::WebChannel::frame(frame, sizeof frame, platform::WebMessageKind::engineEnded, 0, texts, 2))
            [[maybe_unused]] const auto written = ::write(channelDescriptor, frame, size);
        endWithTheEngine();
    }
    ::raise(signal);  // at its default again, once the handler lets it through
}

// The engine's own diagnostics (its context at every start, its word that the
// sandbox is off, the browser's error lines) only where the environment asks for them.
void quietTheEngine() {
    // Rules, not the variable: the engine's library has read it before main. The
    // variable's rules come after these, and decide where they speak of the same.
    // The sandbox's line is an information of the default category, where this
    // program says nothing of its own.
    QLoggingCategory::setFilterRules("qt.webenginecontext.info=false\ndefault.info=false");
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const std::string given = flags != nullptr ? flags : "";
    if (given.find("--log-level") == std::string::npos)
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", (given.empty() ? "--log-level=3" : given + " --log-level=3").c_str(), 1);
}

} // namespace

int main(int argc, char** argv) {
    // It ends with the application however the application ends. The kernel says
    // so when the thread that started it ends (the application's main thread); the
    // application may have ended before this took hold, which its parent tells.
    // Its own process group holds the engine's processes, which end with it.
    platform::engine_group::form();
    struct sigaction ending {};
    ending.sa_handler = endOnSignal;
    ::sigaction(SIGTERM, &ending, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int channel = -1;
    long parent = -1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--channel") channel = std::atoi(argv[i + 1]);
        if (std::string_view(argv[i]) == "--parent") parent = std::atol(argv[i + 1]);
    }
    if (channel < 0 || parent <= 0 || ::fcntl(channel, F_GETFD) == -1) {
        std::fprintf(stderr, "%s runs only as the application's help program (--channel <descriptor> --parent <process>).\n",
                     argv[0]);
        return 2;
    }
    if (::getppid() != pid_t(parent)) return 0;
    channelDescriptor = channel;
    struct sigaction engineCheck {};
    engineCheck.sa_handler = sayAZygoteEndedAsTheEngineStarts;
    engineCheck.sa_flags = SA_RESETHAND;
    ::sigaction(SIGTRAP, &engineCheck, nullptr);
    ::sigaction(SIGILL, &engineCheck, nullptr);
    watchTheChannelUntilTheLoopRuns(channel);
    quietTheEngine();
    // The engine's shared contexts, and no sandbox when running as root (which
    // Chromium's sandbox refuses).
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QApplication application(argc, argv);
    // Its windows come and go; the channel alone ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::WebProcess process(channel);
    if (!process.connected()) {
        std::fprintf(stderr, "%s: descriptor %d is no channel.\n", argv[0], channel);
        return 2;
    }
    // The engine starts at once, before a page is asked for: its processes are
    // forked from this process, which plays nothing.
    QWebEngineProfile::defaultProfile();
    // Once one of the zygotes it started with has ended, the engine can make no
    // renderer or helper any more: the program says so and ends, its engine with it,
    // and the application starts another at the next load. Its own end is no such.
    platform::EngineZygotes zygotes([&process](const QString& what, const QString& how) {
        process.sayTheEngineEnded(what, how);
        endWithTheEngine();
    });
    process.setZygoteEnding([&zygotes] { return zygotes.anyEnding(); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&zygotes] { zygotes.stop(); });
    QTimer::singleShot(0, [&process] {
        loopRuns.store(true);
        process.sayItRuns();
    });
    return application.exec();
}
