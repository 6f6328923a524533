#pragma once

#include <QString>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// A process of the browser engine's, watched through a descriptor of its own from
// the moment it is found, so that how it ended can be read whoever reaps it: the
// engine reaps its zygotes and renderers itself, and under the sandbox a process
// of a PID namespace of its own is reaped by that namespace's first process.
class WatchedProcess {
public:
    // Watches nothing where the process has gone, or descriptors of processes are
    // missing (Linux before 5.3).
    explicit WatchedProcess(pid_t process);
    ~WatchedProcess();
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    pid_t process() const { return process_; }
    bool watched() const { return descriptor_ >= 0; }
    // Readable once the process has ended; -1 where it is not watched.
    int descriptor() const { return descriptor_; }
    // The first process of a PID namespace of its own (the sandbox's), which the
    // kernel sends only the signals it handles, SIGKILL aside.
    bool isFirstOfItsNamespace() const { return firstOfItsNamespace_; }

    bool hasEnded() const;
    // Ended, or on its way out (a namespace's first process ends the namespace's
    // other processes before it ends itself).
    bool isEnding() const;
    // Its wait status (as waitpid gives it): reaped here where it is this process's
    // child, else as the kernel keeps it for whoever reaped it (Linux 6.15), or, not
    // reaped yet, as /proc shows it; none while that is not known.
    std::optional<int> status();
    // Hands on its status once it is known, or none once `patienceMs` have passed
    // (its reaper has not reaped it): at once where it is known, else from Qt's loop.
    // Nothing is handed on once this object has gone.
    void whenStatusKnown(std::function<void(std::optional<int>)> known, int patienceMs = 2000);

private:
    pid_t process_;
    int descriptor_ = -1;
    bool firstOfItsNamespace_ = false;
    std::optional<int> status_;
    bool endKeptByTheKernel_ = true;  // until the kernel says it keeps no end for a descriptor
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// How a process ended, in the words of the help program's lines: "killed by signal
// 9", "exit status 1"; for the first process of a sandbox's namespace, which the
// sandbox ends on a signal with an exit status of its own, that status names the
// signal too ("exit status 241, its sandbox's end on signal 15"); "how, the engine
// does not tell" where nothing tells.
QString howItEnded(std::optional<int> status, bool firstOfASandboxsNamespace);

// A wait status that a real end makes: an exit status, or a signal Linux has.
bool isWaitStatus(int status);

} // namespace platform
