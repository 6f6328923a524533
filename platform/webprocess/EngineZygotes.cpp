#include "platform/webprocess/EngineZygotes.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <sys/wait.h>

#include <utility>
#include <vector>

namespace platform {

namespace {

// The processes forked by any thread of `process`, ended ones not yet reaped too.
std::vector<pid_t> childrenOf(const QString& process) {
    std::vector<pid_t> found;
    const QString tasks = "/proc/" + process + "/task";
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks + "/" + task + "/children");
        if (!list.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& entry : list.readAll().split(' '))
            if (const pid_t child = entry.trimmed().toInt(); child > 0) found.push_back(child);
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

} // namespace

EngineZygotes::EngineZygotes(Ended ended) : ended_(std::move(ended)) {
    sandbox_.what = "zygote";
    sandboxsOwn_.what = "inner zygote";
    unsandboxed_.what = "unsandboxed zygote";
    std::vector<pid_t> unnamed;  // ended already
    for (const pid_t process : childrenOf("self")) {
        const QList<QByteArray> arguments = argumentsOf(process);
        if (arguments.isEmpty())
            unnamed.push_back(process);
        else if (arguments.contains("--type=zygote"))
            watch(arguments.contains("--no-zygote-sandbox") ? unsandboxed_ : sandbox_, process);
    }
    // The engine starts one of each: one that has ended is the one not seen running.
    for (const pid_t process : unnamed) {
        if (!sandbox_.process)
            watch(sandbox_, process);
        else if (!unsandboxed_.process)
            watch(unsandboxed_, process);
    }
    if (sandbox_.process && sandbox_.process->isFirstOfItsNamespace()) {
        // It forks its own zygote as it starts, which may be after the engine's start.
        lookingForTheSandboxsOwn_.setInterval(20);
        connect(&lookingForTheSandboxsOwn_, &QTimer::timeout, this, [this] { lookForTheSandboxsOwn(); });
        lookingForTheSandboxsOwn_.start();
        lookForTheSandboxsOwn();
    }
}

EngineZygotes::~EngineZygotes() { stop(); }

void EngineZygotes::watch(Zygote& zygote, pid_t process) {
    zygote.process = std::make_unique<WatchedProcess>(process);
    if (!zygote.process->watched()) return;
    // Watched once found: one that has ended already is heard in the loop.
    zygote.ended = std::make_unique<QSocketNotifier>(zygote.process->descriptor(), QSocketNotifier::Read);
    connect(zygote.ended.get(), &QSocketNotifier::activated, this, [this] { hasEnded(); });
}

void EngineZygotes::lookForTheSandboxsOwn() {
    const std::vector<pid_t> children = childrenOf(QString::number(sandbox_.process->process()));
    if (!children.empty()) watch(sandboxsOwn_, children.front());
    if (!children.empty() || sandbox_.process->hasEnded() || saying_) lookingForTheSandboxsOwn_.stop();
}

// Disabled, not deleted: the one telling may be in its signal.
void EngineZygotes::stop() {
    lookingForTheSandboxsOwn_.stop();
    for (Zygote* zygote : {&sandbox_, &sandboxsOwn_, &unsandboxed_})
        if (zygote->ended) zygote->ended->setEnabled(false);
}

bool EngineZygotes::anyEnding() const {
    for (const Zygote* zygote : {&sandbox_, &sandboxsOwn_, &unsandboxed_})
        if (zygote->process && zygote->process->isEnding()) return true;
    return false;
}

void EngineZygotes::hasEnded() {
    if (saying_) return;
    const auto ended = [](const Zygote& zygote) { return zygote.process && zygote.process->hasEnded(); };
    if (sandbox_.process && sandbox_.process->isEnding()) {
        // It ends its namespace's processes, its own zygote too, before it has ended.
        if (!ended(sandbox_)) {
            if (sandboxsOwn_.ended) sandboxsOwn_.ended->setEnabled(false);
            return;
        }
        const std::optional<int> status = sandbox_.process->status();
        say(ended(sandboxsOwn_) && !(status && WIFSIGNALED(*status)) ? sandboxsOwn_ : sandbox_);
    } else if (ended(sandboxsOwn_)) {
        say(sandboxsOwn_);
    } else if (ended(unsandboxed_)) {
        say(unsandboxed_);
    }
}

void EngineZygotes::say(Zygote& zygote) {
    saying_ = true;
    stop();
    // No zygote ends through the sandbox's handlers of signals, which only its
    // renderers have.
    zygote.process->whenStatusKnown([this, &zygote](std::optional<int> status) {
        if (ended_) ended_(zygote.what, howItEnded(status, false));
    });
}

} // namespace platform
