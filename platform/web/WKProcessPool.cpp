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
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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
    ended_ = closing_ = false;
    exitStatus_.reset();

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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kProgramChannel);
    // Signals this process ignores or blocks are the program's own again.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // It ends once the thread calling here does (the kernel tells it), and checks
    // this process's id against its parent's, in case that came first.
    const std::string path = program_.string(), channel = std::to_string(kProgramChannel),
                      parent = std::to_string(::getpid());
    std::vector<char*> arguments{const_cast<char*>(path.c_str()), const_cast<char*>("--channel"),
                                 const_cast<char*>(channel.c_str()), const_cast<char*>("--parent"),
                                 const_cast<char*>(parent.c_str()), nullptr};
    pid_t process = 0;
    const int error = ::posix_spawn(&process, path.c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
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
    return true;
}

void WKProcessPool::cannotStart(std::string why) {
    failure_ = std::move(why);
    failureLine_ = "ERROR: The help pages cannot be shown: " + failure_ + ".";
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
        if (const auto view = views_.find(message.view); view != views_.end()) view->second->receive(message);
    });
}

void WKProcessPool::programEnded() {
    if (ended_) return;
    int status = 0;
    const pid_t reaped = ::waitpid(process_, &status, WNOHANG);
    if (reaped == 0 && processDescriptor_ >= 0) return;  // not ended after all
    ended_ = true;
    if (reaped == process_) exitStatus_ = status;
    delete exit_;
    if (processDescriptor_ >= 0) ::close(std::exchange(processDescriptor_, -1));
    if (!closing_) {
        failure_ = program_.filename().string() + " ended (" + (exitStatus_ ? howItEnded(*exitStatus_) : "its channel closed") + ")";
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
