#pragma once

#include "platform/webprocess/WatchedProcess.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

// The browser engine's zygotes, the processes it starts with itself and forks all
// others from: the sandbox's forks the renderers, the unsandboxed one (started with
// `--no-zygote-sandbox`) the helpers that run without a sandbox. Where the sandbox
// runs (a user other than root), the sandbox's zygote is the first process of a PID
// namespace of its own and only reaps there: it forks a zygote of its own, the inner
// zygote, which forks the renderers, and ends as that one ends (with its exit status,
// 0 where it was killed), the namespace's processes with it. Once one has ended the
// engine can make no such process any more, and neither says so nor reaps it;
// the renderers it forked live on, orphaned. Here the first end is handed on, as
// what ended and how, found where the kernel keeps it whoever reaped the process;
// the program then ends, its engine with it.
class EngineZygotes : public QObject {
public:
    // What ended ("zygote", "inner zygote", "unsandboxed zygote") and how ("killed by
    // signal 9").
    using Ended = std::function<void(const QString& what, const QString& how)>;

    // Watches this process's children as they are once the engine has started, which
    // are its zygotes, one of each; one that has ended already has lost its command
    // line, and is the one not seen running. The sandbox's own zygote is watched as
    // soon as it is seen. Needs descriptors of processes (Linux 5.3); without them
    // nothing is watched.
    explicit EngineZygotes(Ended ended);
    ~EngineZygotes() override;
    EngineZygotes(const EngineZygotes&) = delete;
    EngineZygotes& operator=(const EngineZygotes&) = delete;

    // Hands on nothing more: the program is ending, its zygotes with it.
    void stop();
    // One of them has ended or is on its way out: a renderer that ends now ends
    // with it, and its end is the zygote's to say.
    bool anyEnding() const;

private:
    struct Zygote {
        QString what;
        std::unique_ptr<WatchedProcess> process;
        std::unique_ptr<QSocketNotifier> ended;
    };
    void watch(Zygote& zygote, pid_t process);
    void lookForTheSandboxsOwn();
    // Finds which end to say: the sandbox's zygote ends of itself only on a signal,
    // and otherwise as its own zygote ended.
    void hasEnded();
    void say(Zygote& zygote);

    Zygote sandbox_;
    Zygote sandboxsOwn_;
    Zygote unsandboxed_;
    QTimer lookingForTheSandboxsOwn_;
    bool saying_ = false;
    Ended ended_;
};

} // namespace platform
