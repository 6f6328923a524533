#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// The processes forked from this one (by any of its threads) that still run.
inline std::set<std::string> childProcesses() {
    std::set<std::string> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (std::string child; list >> child;)
            children.insert(child);
    }
    return children;
}

// A file of /proc, empty once its process is gone (which a stream would throw for).
inline std::string procText(const std::string& path) {
    std::string text;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return text;
    char buffer[4096];
    for (ssize_t read; (read = ::read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(read));
    ::close(file);
    return text;
}

// The processes forked from `process` by any of its threads, ended ones not yet reaped too.
inline std::set<pid_t> childrenOf(pid_t process) {
    std::set<pid_t> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
        std::istringstream list(procText(task.path() / "children"));
        for (pid_t child; list >> child;)
            children.insert(child);
    }
    return children;
}

inline std::string commandLineOf(pid_t process) {
    std::string text = procText("/proc/" + std::to_string(process) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// The state /proc gives the process ('R', 'S', 'Z' for ended and not yet reaped, ...),
// none once it has been reaped.
inline char stateOf(pid_t process) {
    const std::string text = procText("/proc/" + std::to_string(process) + "/stat");
    const auto name = text.rfind(')');
    return name == std::string::npos || name + 2 >= text.size() ? '\0' : text[name + 2];
}

// Whether the process has ended (its parent may not have reaped it yet).
inline bool hasEnded(pid_t process) {
    const char state = stateOf(process);
    return state == '\0' || state == 'Z' || state == 'X';
}

// A line each: the process's id, its state and its command line, for a failure's message.
inline std::string describeProcesses(const std::vector<pid_t>& processes) {
    std::string text;
    for (pid_t process : processes) {
        const char state = stateOf(process);
        text += "\n  " + std::to_string(process) + " " + (state != '\0' ? std::string(1, state) : "reaped") + " " +
                commandLineOf(process);
    }
    return text;
}

// The process and every process below it that has not been reaped, ended ones too.
inline std::vector<pid_t> treeOf(pid_t process) {
    std::vector<pid_t> tree, next{process};
    while (!next.empty()) {
        const pid_t found = next.back();
        next.pop_back();
        if (stateOf(found) == '\0') continue;
        tree.push_back(found);
        for (pid_t child : childrenOf(found)) next.push_back(child);
    }
    return tree;
}

// While it lives, the processes this one starts leave their orphans to it rather
// than to the system's first process, so that a test sees everything a process it
// started left behind, and reaps it.
class OrphanCatcher {
public:
    OrphanCatcher() : before_(childrenOf(::getpid())) { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~OrphanCatcher() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        for (pid_t process : newChildren()) ::waitpid(process, nullptr, WNOHANG);
    }
    OrphanCatcher(const OrphanCatcher&) = delete;
    OrphanCatcher& operator=(const OrphanCatcher&) = delete;

    // What still runs of the processes started since, and of theirs, wherever their
    // parents went, `except` left out (not its descendants); ended ones are reaped.
    std::vector<pid_t> running(pid_t except = 0) const {
        std::vector<pid_t> found, next(newChildren());
        while (!next.empty()) {
            const pid_t process = next.back();
            next.pop_back();
            for (pid_t child : childrenOf(process)) next.push_back(child);
            if (hasEnded(process)) {
                ::waitpid(process, nullptr, WNOHANG);  // ours once orphaned
                continue;
            }
            if (process != except) found.push_back(process);
        }
        return found;
    }

private:
    std::vector<pid_t> newChildren() const {
        std::vector<pid_t> children;
        for (pid_t child : childrenOf(::getpid()))
            if (!before_.contains(child)) children.push_back(child);
        return children;
    }
    std::set<pid_t> before_;
};

// What is left of earlier trees beside the running `program`'s, as a line each: a
// process started since `orphans` that runs outside that tree (an orphan, which the
// catcher's process has taken), and an ended process in the tree that nobody reaped.
// Asked only once the program's parent has heard the earlier programs' ends: the
// catcher reaps what of them has ended.
inline std::string leftBehind(const OrphanCatcher& orphans, pid_t program) {
    const std::vector<pid_t> tree = treeOf(program);
    std::string left;
    for (pid_t process : orphans.running())
        if (std::find(tree.begin(), tree.end(), process) == tree.end())
            left += "\n  running outside it: " + std::to_string(process) + " " + commandLineOf(process);
    for (pid_t process : tree)
        if (stateOf(process) == 'Z') left += "\n  unreaped in it: " + std::to_string(process) + " " + commandLineOf(process);
    return left;
}

// Its ids in this PID namespace and each one below it (NSpid of /proc/<pid>/status).
inline std::vector<std::string> namespaceIdsOf(pid_t process) {
    std::istringstream status(procText("/proc/" + std::to_string(process) + "/status"));
    std::vector<std::string> ids;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("NSpid:")) {
            std::istringstream fields(line.substr(6));
            for (std::string id; fields >> id;) ids.push_back(id);
        }
    return ids;
}

// The first process of a PID namespace below this one's, as the engine's sandbox
// makes them (run by a user other than root): the kernel sends it only the signals
// it handles, SIGKILL aside.
inline bool isFirstOfItsNamespace(pid_t process) {
    const std::vector<std::string> ids = namespaceIdsOf(process);
    return ids.size() > 1 && ids.back() == "1";
}

// Whether it handles `signal` (SigCgt of /proc/<pid>/status).
inline bool handles(pid_t process, int signal) {
    std::istringstream status(procText("/proc/" + std::to_string(process) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

// Whether `signal` sent from here reaches the process, which the kernel does not
// give the first process of a namespace below this one's unless it handles it.
inline bool reaches(pid_t process, int signal) {
    return !isFirstOfItsNamespace(process) || signal == SIGKILL || signal == SIGSTOP || handles(process, signal);
}

// The browser engine's zygotes, which a help program starts and which fork the
// engine's other processes: the sandbox's, and the one started with
// `--no-zygote-sandbox`, for the processes that run without a sandbox. Where the
// sandbox runs, its zygote is the first process of a PID namespace of its own and
// only reaps there: the zygote it forks, the sandbox's own, forks the renderers.
// None of a kind the user's engine does not build.
enum class Zygote { sandbox, sandboxsOwn, unsandboxed };
inline std::vector<pid_t> zygotesOf(pid_t program, Zygote which) {
    std::vector<pid_t> found;
    for (pid_t child : childrenOf(program)) {
        const std::string command = commandLineOf(child);
        if (command.find("--type=zygote") == std::string::npos || hasEnded(child)) continue;
        const bool unsandboxed = command.find("--no-zygote-sandbox") != std::string::npos;
        if (which == Zygote::unsandboxed && unsandboxed) found.push_back(child);
        if (which == Zygote::sandbox && !unsandboxed) found.push_back(child);
        if (which == Zygote::sandboxsOwn && !unsandboxed && isFirstOfItsNamespace(child))
            for (pid_t own : childrenOf(child))
                if (!hasEnded(own)) found.push_back(own);
    }
    return found;
}

// The renderers of a help program's pages: its engine forks them from the zygote
// that forks (the sandbox's own where the sandbox runs, else the sandbox's; the
// command line they keep is the zygote's), or starts them as renderers.
inline std::vector<pid_t> renderersOf(pid_t program) {
    std::vector<pid_t> forking = zygotesOf(program, Zygote::sandboxsOwn);
    if (forking.empty()) forking = zygotesOf(program, Zygote::sandbox);
    std::vector<pid_t> found;
    for (pid_t zygote : forking)
        for (pid_t child : childrenOf(zygote))
            if (!hasEnded(child)) found.push_back(child);
    for (pid_t process : treeOf(program))
        if (commandLineOf(process).find("--type=renderer") != std::string::npos && !hasEnded(process))
            found.push_back(process);
    return found;
}

} // namespace test_support
