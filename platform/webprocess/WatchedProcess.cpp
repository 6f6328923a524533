#include "platform/webprocess/WatchedProcess.h"

#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace platform {

namespace {

// What a descriptor of a process tells of it (linux/pidfd.h, Linux 6.13; its end
// since 6.15), declared here for the system headers that predate it.
struct ProcessInformation {
    std::uint64_t mask;
    std::uint64_t cgroup;
    std::uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
    std::int32_t exitCode;  // the wait status, once the process has been reaped
    std::uint32_t coredumpMask;
    std::uint32_t spare;
};
constexpr std::uint64_t kInformationOfItsEnd = 1u << 3;  // PIDFD_INFO_EXIT
constexpr unsigned long kGetInformation = _IOWR(0xFF, 11, ProcessInformation);  // PIDFD_GET_INFO
#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = idtype_t(3);
#endif

QByteArray procFile(pid_t process, const char* name) {
    QFile file("/proc/" + QByteArray::number(process) + "/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fields of /proc/<pid>/stat from its state on (the third field), the name
// before it being free text; none once the process has been reaped.
QList<QByteArray> statFields(pid_t process) {
    const QByteArray text = procFile(process, "stat");
    const qsizetype nameEnd = text.lastIndexOf(')');
    return nameEnd < 0 ? QList<QByteArray>() : text.mid(nameEnd + 2).trimmed().split(' ');
}

// Its ids in this PID namespace and each one below it (NSpid of /proc/<pid>/status).
QList<QByteArray> namespaceIds(pid_t process) {
    for (const QByteArray& line : procFile(process, "status").split('\n'))
        if (line.startsWith("NSpid:")) return line.mid(6).simplified().split(' ');
    return {};
}

// The signals on which the sandbox's first process of a PID namespace, which the
// kernel gives no default action, ends with an exit status of 256 less the signal.
constexpr int kSandboxsEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2};

QString exitStatus(int code, bool firstOfASandboxsNamespace) {
    QString said = "exit status " + QString::number(code);
    if (firstOfASandboxsNamespace && std::ranges::find(kSandboxsEndingSignals, 256 - code) != std::end(kSandboxsEndingSignals))
        said += ", its sandbox's end on signal " + QString::number(256 - code);
    return said;
}

} // namespace

bool isWaitStatus(int status) {
    if (WIFEXITED(status)) return (status & ~0xff00) == 0;
    return WIFSIGNALED(status) && WTERMSIG(status) < NSIG && (status & ~0xff) == 0;
}

WatchedProcess::WatchedProcess(pid_t process) : process_(process) {
    descriptor_ = int(::syscall(SYS_pidfd_open, process, 0));
    if (descriptor_ < 0) return;
    const QList<QByteArray> ids = namespaceIds(process);
    firstOfItsNamespace_ = ids.size() > 1 && ids.last() == "1";
}

WatchedProcess::~WatchedProcess() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool WatchedProcess::hasEnded() const {
    if (descriptor_ < 0) return false;
    pollfd ended{descriptor_, POLLIN, 0};
    return ::poll(&ended, 1, 0) == 1;
}

bool WatchedProcess::isEnding() const {
    if (hasEnded()) return true;
    constexpr unsigned long exiting = 0x4;  // PF_EXITING
    const QList<QByteArray> fields = statFields(process_);
    return descriptor_ >= 0 && (fields.size() < 7 || (fields[6].toULong() & exiting) != 0);
}

std::optional<int> WatchedProcess::status() {
    if (status_ || descriptor_ < 0 || !hasEnded()) return status_;
    siginfo_t ended{};
    if (::waitid(P_PIDFD, id_t(descriptor_), &ended, WEXITED | WNOHANG) == 0 && ended.si_pid != 0) {
        status_ = ended.si_code == CLD_EXITED ? W_EXITCODE(ended.si_status, 0)
                                              : ended.si_status | (ended.si_code == CLD_DUMPED ? WCOREFLAG : 0);
        return status_;
    }
    // Another process's child: the kernel keeps its status once it has been reaped.
    if (endKeptByTheKernel_) {
        ProcessInformation information{};
        information.mask = kInformationOfItsEnd;
        if (::ioctl(descriptor_, kGetInformation, &information) == 0) {
            if ((information.mask & kInformationOfItsEnd) != 0) status_ = information.exitCode;
            return status_;  // none while it is not reaped
        }
        endKeptByTheKernel_ = false;
    }
    // A kernel that keeps none: /proc shows its status (the 52nd field) while it is
    // a zombie.
    const QList<QByteArray> fields = statFields(process_);
    constexpr qsizetype exitCodeField = 52 - 3;
    if (fields.size() > exitCodeField && fields[0] == "Z") status_ = fields[exitCodeField].toInt();
    return status_;
}

void WatchedProcess::whenStatusKnown(std::function<void(std::optional<int>)> known, int patienceMs) {
    if (const auto status = this->status(); status || patienceMs <= 0 || !hasEnded()) {
        known(status);
        return;
    }
    constexpr int pollMs = 10;
    QTimer::singleShot(pollMs, [this, alive = std::weak_ptr<int>(alive_), known = std::move(known), patienceMs]() mutable {
        if (!alive.expired()) whenStatusKnown(std::move(known), patienceMs - pollMs);
    });
}

QString howItEnded(std::optional<int> status, bool firstOfASandboxsNamespace) {
    if (!status || !isWaitStatus(*status)) return "how, the engine does not tell";
    if (WIFSIGNALED(*status)) return "killed by signal " + QString::number(WTERMSIG(*status));
    return exitStatus(WEXITSTATUS(*status), firstOfASandboxsNamespace);
}

} // namespace platform
