#include "platform/webprocess/EngineZygotes.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// The processes forked by any thread of this one, ended ones not yet reaped too.
std::vector<pid_t> childProcesses() {
    std::vector<pid_t> found;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list("/proc/self/task/" + task + "/children");
        if (!list.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& child : list.readAll().split(' '))
            if (const pid_t process = child.trimmed().toInt(); process > 0) found.push_back(process);
    }
    return found;
}

// The arguments the process was started with, none once it has ended.
QList<QByteArray> argumentsOf(pid_t process) {
    QFile file("/proc/" + QString::number(process) + "/cmdline");
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> arguments = file.readAll().split('\0');
    if (!arguments.isEmpty() && arguments.last().isEmpty()) arguments.removeLast();
    return arguments;
}

QString howItEnded(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + QString::number(WTERMSIG(status));
    return "exit status " + QString::number(WEXITSTATUS(status));
}

} // namespace

EngineZygotes::EngineZygotes(Ended ended) : ended_(std::move(ended)) {
    constexpr const char* sandboxed = "zygote";
    constexpr const char* unsandboxed = "unsandboxed zygote";
    std::vector<std::size_t> unnamed;  // ended already
    for (const pid_t process : childProcesses()) {
        const QList<QByteArray> arguments = argumentsOf(process);
        if (!arguments.isEmpty() && !arguments.contains("--type=zygote")) continue;
        const int descriptor = int(::syscall(SYS_pidfd_open, process, 0));
        if (descriptor < 0) continue;
        Zygote& zygote = zygotes_.emplace_back();
        zygote.process = process;
        zygote.descriptor = descriptor;
        if (arguments.isEmpty())
            unnamed.push_back(zygotes_.size() - 1);
        else
            zygote.what = arguments.contains("--no-zygote-sandbox") ? unsandboxed : sandboxed;
    }
    // The engine starts one of each: one that has ended is the one not seen running.
    const bool sandboxedRuns = std::ranges::any_of(zygotes_, [&](const Zygote& z) { return z.what == sandboxed; });
    for (const std::size_t zygote : unnamed)
        zygotes_[zygote].what = sandboxedRuns && unnamed.size() == 1 ? unsandboxed : sandboxed;
    // Watched once all are known: one that has ended already is heard in the loop.
    for (Zygote& zygote : zygotes_) {
        zygote.ended = std::make_unique<QSocketNotifier>(zygote.descriptor, QSocketNotifier::Read);
        connect(zygote.ended.get(), &QSocketNotifier::activated, this, [this, &zygote] { hasEnded(zygote); });
    }
}

EngineZygotes::~EngineZygotes() {
    stop();
    for (Zygote& zygote : zygotes_) ::close(zygote.descriptor);
}

// Disabled, not deleted: the one telling is still in its signal.
void EngineZygotes::stop() {
    for (Zygote& zygote : zygotes_)
        if (zygote.ended) zygote.ended->setEnabled(false);
}

void EngineZygotes::hasEnded(Zygote& zygote) {
    int status = 0;
    const pid_t reaped = ::waitpid(zygote.process, &status, WNOHANG);
    if (reaped == 0) return;  // not ended after all
    stop();
    if (ended_) ended_(zygote.what, reaped == zygote.process ? howItEnded(status) : QString("reaped by the engine"));
}

} // namespace platform
