#pragma once

#include <QObject>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace platform {

// The browser engine's zygotes, the processes it starts with itself and forks all
// others from: the sandbox's forks the renderers, the unsandboxed one (started with
// `--no-zygote-sandbox`) the helpers that run without a sandbox. Once one has ended
// the engine can make no such process any more, and neither says so nor reaps it;
// the renderers it forked live on, orphaned. Here the first end is reaped and handed
// on, as what ended and how; the program then ends, its engine with it.
class EngineZygotes : public QObject {
public:
    // What ended ("zygote", "unsandboxed zygote") and how ("killed by signal 9").
    using Ended = std::function<void(const QString& what, const QString& how)>;

    // Watches this process's children as they are once the engine has started, which
    // are its zygotes, one of each; one that has ended already has lost its command
    // line, and is the one not seen running. Needs descriptors of processes (Linux
    // 5.3); without them nothing is watched.
    explicit EngineZygotes(Ended ended);
    ~EngineZygotes() override;
    EngineZygotes(const EngineZygotes&) = delete;
    EngineZygotes& operator=(const EngineZygotes&) = delete;

    // Hands on nothing more: the program is ending, its zygotes with it.
    void stop();

private:
    struct Zygote {
        pid_t process = 0;
        QString what;
        int descriptor = -1;  // readable once the process has ended
        std::unique_ptr<QSocketNotifier> ended;
    };
    void hasEnded(Zygote& zygote);

    std::vector<Zygote> zygotes_;
    Ended ended_;
};

} // namespace platform
