#include "platform/web/WKProcessPool.h"

#include "platform/foundation/Console.h"
#include "platform/web/WKWebView.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {

namespace {

constexpr const char* kProgramName = "kov-qz-flanger-help";
// The program's end of the channel, as its command line names it.
constexpr int kProgramChannel = 3;

std::string howItEnded(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// What the program's child needs before it becomes the program, all made beforehand:
// the child runs in this process's memory, on a stack of its own, while the thread
// that started it waits.
struct ProgramStart {
    const char* path;
    char* const* arguments;
    char* const* environment;
    int channel;  // becomes kProgramChannel there
    pid_t parent;
    std::atomic<int> error{0};  // why it did not become the program
};

// The child, until it becomes the program. It shares this process's memory, so it
// makes system calls only (no allocation, no lock, no sanitizer's bookkeeping), and
// every signal stays blocked until each is back at its default: no handler of this
// process runs here.
__attribute__((no_sanitize("address", "thread"))) int becomeTheProgram(void* data) {
    auto& start = *static_cast<ProgramStart*>(data);
    // Killed the moment the thread that started it ends, while it is still being
    // loaded too (the program sets its own signal once it runs); a parent that ended
    // before this took hold is told by the parent's id.
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (pid_t(::syscall(SYS_getppid)) != start.parent) {
        start.error.store(ESRCH, std::memory_order_relaxed);
        return 127;
    }
    if (::syscall(SYS_dup3, start.channel, kProgramChannel, 0) < 0) {
        start.error.store(errno, std::memory_order_relaxed);
        return 127;
    }
    // Signals this process ignores or blocks are the program's own again. A zeroed
    // action is the default one in the kernel's layout of any architecture.
    constexpr unsigned long defaultAction[4] = {};
    constexpr unsigned long noSignals[2] = {};
    constexpr std::size_t signalSetBytes = _NSIG / 8;
    for (int signal = 1; signal < _NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::syscall(SYS_rt_sigaction, signal, defaultAction, nullptr, signalSetBytes);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, noSignals, nullptr, signalSetBytes);
    ::syscall(SYS_execve, start.path, start.arguments, start.environment);
    start.error.store(errno, std::memory_order_relaxed);
    return 127;
}

// glibc's own entry rather than `clone`: the thread sanitizer hooks `clone` and
// does a fork's bookkeeping in the child, which here shares this process's memory,
// so that from then on it no longer sees the main thread's locks.
extern "C" int __clone(int (*run)(void*), void* stack, int flags, void* argument, ...);

// Starts the program with `channel` as its kProgramChannel, as posix_spawn would
// (nothing of this process's memory copied, the caller held only until the child
// becomes the program) but killed with the thread that calls here from its very
// start, before the loader has run. Returns 0 or why it did not start.
int startProgram(pid_t& process, const char* path, char* const* arguments, int channel) {
    constexpr std::size_t stackBytes = 64 * 1024;
    const std::size_t guardBytes = std::size_t(::sysconf(_SC_PAGESIZE));
    void* stack = ::mmap(nullptr, guardBytes + stackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return errno;
    ::mprotect(stack, guardBytes, PROT_NONE);
    ProgramStart start{path, arguments, environ, channel, ::getpid()};
    // No handler of this process runs in the child before it has set them all aside.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t child = __clone(becomeTheProgram, static_cast<char*>(stack) + guardBytes + stackBytes,
                                CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::munmap(stack, guardBytes + stackBytes);
    if (child < 0) return cloneError;
    if (const int error = start.error.load(std::memory_order_relaxed); error != 0) {
        ::waitpid(child, nullptr, 0);  // it has ended
        return error;
    }
    process = child;
    return 0;
}

// Runs its task in the loop turn after a window's first expose, once the frame the
// expose brought is drawn and flushed; the window owns it until then.
class AfterFirstExpose : public QObject {
public:
    AfterFirstExpose(QWidget& window, std::function<void()> task)
        : QObject(&window), window_(window), task_(std::move(task)) {
        window.installEventFilter(this);
        watchWindowHandle();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show) watchWindowHandle();
        if (watched == window_.windowHandle() && event->type() == QEvent::Expose) runOnceExposed();
        return false;
    }

private:
    void watchWindowHandle() {
        QWindow* handle = window_.windowHandle();
        if (handle == nullptr || handle == watchedHandle_) return;
        handle->installEventFilter(this);
        watchedHandle_ = handle;
        runOnceExposed();
    }
    void runOnceExposed() {
        if (!window_.windowHandle()->isExposed() || !task_) return;
        // Queued: the expose's frame is drawn and sent to the screen first.
        QTimer::singleShot(0, QCoreApplication::instance(), std::exchange(task_, {}));
        deleteLater();
    }

    QWidget& window_;
    QPointer<QWindow> watchedHandle_;
    std::function<void()> task_;
};

} // namespace

std::filesystem::path WKProcessPool::defaultProgram() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path() : executable.parent_path()) / kProgramName;
}

WKProcessPool& WKProcessPool::shared() {
    static QPointer<WKProcessPool> pool;
    if (!pool) {
        pool = new WKProcessPool();
        // Ends with the application, and the program with it.
        pool->setParent(QCoreApplication::instance());
    }
    return *pool;
}

WKProcessPool::WKProcessPool(std::filesystem::path program) : program_(std::move(program)) {}

WKProcessPool::~WKProcessPool() {
    delete exit_;
    if (processDescriptor_ >= 0) ::close(processDescriptor_);
}

bool WKProcessPool::start() {
    if (isRunning()) return true;
    delete socket_;
    channel_.reset();
    delete exit_;
    if (processDescriptor_ >= 0) ::close(std::exchange(processDescriptor_, -1));
    process_ = 0;
    ended_ = closing_ = ready_ = hung_ = false;
    exitStatus_.reset();
    engineEnded_.reset();

    // The kernel kills it once the thread calling here ends, which must be the main
    // thread: it lives as long as this process. Every start is the main thread's
    // (the window's first frame, a web view's load, the pool's owner in tests).
    if (::gettid() != ::getpid()) {
        cannotStart(std::string(kProgramName) + " is started from the main thread only");
        return false;
    }

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        cannotStart(std::string("no channel to ") + kProgramName + " (" + std::strerror(errno) + ")");
        return false;
    }
    // Duplicated to its number in the program, which clears close-on-exec there;
    // one that has that number already is moved first.
    if (ends[1] == kProgramChannel) {
        const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kProgramChannel + 1);
        const int error = errno;
        ::close(ends[1]);
        ends[1] = moved;
        if (moved < 0) {
            ::close(ends[0]);
            cannotStart(std::string("no channel to ") + kProgramName + " (" + std::strerror(error) + ")");
            return false;
        }
    }
    // Given this process's id, the program checks its parent against it once it runs.
    const std::string path = program_.string(), channel = std::to_string(kProgramChannel),
                      parent = std::to_string(::getpid());
    std::vector<char*> arguments{const_cast<char*>(path.c_str()), const_cast<char*>("--channel"),
                                 const_cast<char*>(channel.c_str()), const_cast<char*>("--parent"),
                                 const_cast<char*>(parent.c_str()), nullptr};
    pid_t process = 0;
    const int error = startProgram(process, path.c_str(), arguments.data(), ends[1]);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        cannotStart(path + " did not start (" + std::strerror(error) + ")");
        return false;
    }
    process_ = process;
    failure_.clear();
    failureLine_.clear();
    socket_ = new QLocalSocket(this);
    socket_->setSocketDescriptor(ends[0]);
    channel_ = std::make_unique<WebChannel>(*socket_);
    connect(socket_, &QLocalSocket::readyRead, this, [this] { receive(); });
    // Its end is heard through a descriptor of the process, which also lets it be
    // reaped the moment it ends; without one (kernels before 5.3), through the channel.
    processDescriptor_ = int(::syscall(SYS_pidfd_open, process, 0));
    if (processDescriptor_ >= 0) {
        exit_ = new QSocketNotifier(processDescriptor_, QSocketNotifier::Read, this);
        connect(exit_, &QSocketNotifier::activated, this, [this] { programEnded(); });
    } else {
        connect(socket_, &QLocalSocket::disconnected, this, [this] { programEnded(); });
    }
    if (startBound_ == nullptr) {
        startBound_ = new QTimer(this);
        startBound_->setSingleShot(true);
        connect(startBound_, &QTimer::timeout, this, [this] { startHasHung(); });
    }
    startBound_->start(kStartBound);
    return true;
}

void WKProcessPool::cannotStart(std::string why) {
    failure_ = std::move(why);
    failureLine_ = "ERROR: The help pages cannot be shown: " + failure_ + ".";
}

// Ended with what of its engine has started; its end is then said as a start that
// failed. Its group is its own while it is not reaped.
void WKProcessPool::startHasHung() {
    if (!isRunning() || ready_) return;
    hung_ = aStartHasHung_ = true;
    ::kill(-process_, SIGKILL);
    ::kill(process_, SIGKILL);
}

void WKProcessPool::startAfterFirstFrame(QWidget& window) {
    new AfterFirstExpose(window, [pool = QPointer<WKProcessPool>(this)] {
        if (pool && !pool->start()) Console::writeLine(pool->failureLine());
    });
}

void WKProcessPool::close() {
    if (!isRunning()) return;
    closing_ = true;
    // What is written still reaches it first.
    socket_->disconnectFromServer();
}

quint32 WKProcessPool::add(WKWebView& view) {
    const quint32 id = ++nextView_;
    views_[id] = &view;
    return id;
}

void WKProcessPool::remove(quint32 view) {
    if (views_.erase(view) != 0) send({WebMessageKind::close, view, {}});
}

void WKProcessPool::send(const WebMessage& message) {
    if (isRunning() && channel_ && !closing_) channel_->send(message);
}

void WKProcessPool::receive() {
    if (!channel_) return;
    channel_->receive([this](const WebMessage& message) {
        if (message.kind == WebMessageKind::running) {
            ready_ = true;
            startBound_->stop();
            return;
        }
        if (message.kind == WebMessageKind::engineEnded) {
            engineEnded(message);
            return;
        }
        if (const auto view = views_.find(message.view); view != views_.end()) view->second->receive(message);
    });
}

void WKProcessPool::engineEnded(const WebMessage& message) {
    engineEnded_ = message.values.value(0).toString().toStdString() + " ended (" +
                   message.values.value(1).toString().toStdString() + ")";
}

void WKProcessPool::programEnded() {
    if (ended_) return;
    if (processDescriptor_ >= 0) {
        siginfo_t ended{};
        if (::waitid(P_PID, id_t(process_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0)
            return;  // not ended after all
        // What of its engine outlived it (it was killed) goes with it, while it is not
        // reaped: until then no other process can take its number for a group.
        ::kill(-process_, SIGKILL);
    }
    int status = 0;
    if (::waitpid(process_, &status, WNOHANG) == process_) exitStatus_ = status;
    ended_ = true;
    delete exit_;
    if (processDescriptor_ >= 0) ::close(std::exchange(processDescriptor_, -1));
    // Of what it wrote before it ended, only why it ended counts now, read before it
    // is said: the end of its page's renderer, say, is no second line.
    if (socket_ && channel_) {
        socket_->disconnect(this);
        while (socket_->waitForReadyRead(0)) {}
        channel_->receive([this](const WebMessage& message) {
            if (message.kind == WebMessageKind::engineEnded) engineEnded(message);
        });
    }
    if (startBound_) startBound_->stop();
    if (hung_) {
        cannotStart(program_.filename().string() + " did not say its engine is up within " +
                    std::to_string(kStartBound.count()) + " s");
        Console::writeLine(failureLine_);
    } else if (!closing_) {
        failure_ = program_.filename().string() +
                   (engineEnded_ ? "'s " + *engineEnded_
                                 : " ended (" + (exitStatus_ ? howItEnded(*exitStatus_) : "its channel closed") + ")");
        failureLine_ = "ERROR: The help pages are gone: " + failure_ + ".";
        Console::writeLine(failureLine_);
    }
    // The socket may be the one telling: it goes once its signal has returned.
    if (socket_) socket_->deleteLater();
    channel_.reset();
    const auto views = views_;
    for (const auto& [id, view] : views)
        if (views_.contains(id)) view->processEnded(!closing_);
}

} // namespace platform
