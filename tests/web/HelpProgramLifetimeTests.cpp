#include "platform/web/WKProcessPool.h"
#include "platform/webprocess/EngineGroup.h"
#include "platform/foundation/Console.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/QtApplication.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace help_program_lifetime {

namespace fs = std::filesystem;

// How long what the application started may outlive it. The kernel tells the help
// program at once and the program ends its process group in its signal handler,
// which takes milliseconds (a fifth of a second beside busy shells); the slowest
// step a case asks for is a program that the kernel does not tell being loaded
// after the end, to find its parent gone. Generous for a busy two-core machine, the
// bound is still far below what ends the engine's processes without the program's
// death signal: an engine process that is still starting notices the program gone
// only once it runs, and one held here never does.
constexpr std::chrono::seconds kEndsWithTheApplication{10};

// A script that marks `held` and waits for `go` to exist before it becomes the
// command it was given: a point in a start that the test holds from outside.
void writeHold(const fs::path& script, const fs::path& held, const fs::path& go, const std::string& command) {
    test_support::writeText(script, "#!/bin/sh\n: > '" + held.string() + "'\nwhile [ ! -e '" + go.string() +
                                        "' ]; do sleep 0.02; done\nexec " + command + " \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
}

// The same for a program, which first drops the death signal it was started with:
// a start that the kernel does not tell of its parent's end, as a program started
// some other way than by the application.
void writeUntoldHold(const fs::path& script, const fs::path& held, const fs::path& go, const fs::path& program) {
    test_support::writeText(script, "#!/usr/bin/python3\nimport ctypes, os, sys, time\n"
                                    "ctypes.CDLL(None).prctl(1, 0, 0, 0, 0)  # PR_SET_PDEATHSIG\n"
                                    "open('" + held.string() + "', 'w').close()\n"
                                    "while not os.path.exists('" + go.string() + "'):\n    time.sleep(0.02)\n"
                                    "os.execv('" + program.string() + "', ['" + program.string() + "'] + sys.argv[1:])\n");
    fs::permissions(script, fs::perms::owner_all);
}

// The stand-in application (tests/webparent), which starts `program` as its help
// program; the browser engine's first process is started through `engineHold`.
class StandIn {
public:
    StandIn(const fs::path& program, const fs::path& engineHold) {
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) return;
        input_ = input[1];
        std::vector<std::string> environment{"QTWEBENGINE_CHROMIUM_FLAGS=--zygote-cmd-prefix=" + engineHold.string()};
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (!std::string_view(*entry).starts_with("QTWEBENGINE_CHROMIUM_FLAGS=")) environment.emplace_back(*entry);
        std::vector<char*> pointers;
        for (auto& entry : environment) pointers.push_back(entry.data());
        pointers.push_back(nullptr);
        const std::string path = program.string();
        char* arguments[] = {const_cast<char*>(KOV_APPLICATION_STAND_IN), const_cast<char*>(path.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        if (::posix_spawn(&process_, KOV_APPLICATION_STAND_IN, &actions, nullptr, arguments, pointers.data()) != 0)
            process_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
    }
    ~StandIn() {
        if (input_ >= 0) ::close(input_);
        if (process_ > 0) ::kill(process_, SIGKILL);
        reap();
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    pid_t process() const { return process_; }
    bool runs() const { return process_ > 0 && !test_support::hasEnded(process_); }
    void say(const std::string& line) { [[maybe_unused]] const auto written = ::write(input_, line.data(), line.size()); }
    void kill() {
        if (process_ > 0) ::kill(process_, SIGKILL);
    }
    void reap() {
        if (process_ > 0) ::waitpid(process_, nullptr, 0);
        process_ = -1;
    }

private:
    pid_t process_ = -1;
    int input_ = -1;
};

} // namespace help_program_lifetime

// The help program ends with the application however the application ends, and
// its engine's processes with it: a child that outlives its parent is a leak, and
// one that goes on to start its engine takes the processor and memory for nothing.
// The application (a stand-in here) ends at a point of the help program's start
// that the test holds: while the program is loaded (held before it runs, for as
// long as a loader may take: its start must end with the application, not once it
// runs), before a program that the kernel does not tell runs (it must then not
// start its engine at all), while its engine starts (held at the engine's first
// process), or once the engine is up; killed, its channel closed while it lives
// on, or ended as its last window does.
TEST(HelpProgramLifetime, TheHelpProgramAndItsEngineEndWithTheApplication) {
    using namespace help_program_lifetime;
    enum class End { killed, closed, quit };
    enum class Program {
        running,
        heldLoading,  // held before it runs, never let go
        heldUntold,  // held before it runs, without its death signal; let go once the application ended
    };
    struct Case {
        const char* name;
        Program program;
        bool engineHeld;  // at the engine's first process
        End end;
        bool channelHeld = false;  // the application's end of it, by a child of the application
    };
    const Case cases[] = {
        {"killed while the help program is loaded", Program::heldLoading, true, End::killed},
        {"killed before the help program runs", Program::heldUntold, true, End::killed},
        {"killed before the help program runs, its channel held by the application's child", Program::heldUntold, true,
         End::killed, true},
        {"killed while its engine starts", Program::running, true, End::killed},
        // Only the kernel's word of the application's end reaches the program here.
        {"killed while its engine starts, its channel held by the application's child", Program::running, true,
         End::killed, true},
        {"killed once its engine is up", Program::running, false, End::killed},
        {"its channel closed while its engine starts", Program::running, true, End::closed},
        {"ended while its engine starts", Program::running, true, End::quit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TemporaryFolder folder;
        const bool programHeld = c.program != Program::running;
        const fs::path programHeldMark = folder / "program-held", programGo = folder / "program-go";
        const fs::path engineHeld = folder / "engine-held", engineGo = folder / "engine-go";
        const fs::path program = platform::WKProcessPool::defaultProgram();
        if (c.program == Program::heldUntold)
            writeUntoldHold(folder / "hold-program", programHeldMark, programGo, program);
        else
            writeHold(folder / "hold-program", programHeldMark, programGo, program.string());
        writeHold(folder / "hold-engine", engineHeld, engineGo, "");
        if (!c.engineHeld) test_support::writeText(engineGo, "");
        test_support::OrphanCatcher orphans;
        StandIn application(programHeld ? folder / "hold-program" : program, folder / "hold-engine");
        ASSERT_GT(application.process(), 0);
        const auto held = [&] {
            if (programHeld) return fs::exists(programHeldMark);
            if (c.engineHeld) return fs::exists(engineHeld);
            // Up: the engine's processes run below the help program.
            for (pid_t process : orphans.running(application.process()))
                if (test_support::commandLineOf(process).find("--type=zygote") != std::string::npos) return true;
            return false;
        };
        ASSERT_TRUE(test_support::waitForState([&] { return held() || !application.runs(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(application.runs()) << "the stand-in ended";
        // The child holding the channel pauses until it is killed, at the case's end.
        struct KilledAtTheEnd {
            pid_t process = 0;
            ~KilledAtTheEnd() {
                if (process > 0) ::kill(process, SIGKILL);
            }
        } holder;
        if (c.channelHeld) {
            application.say("hold\n");
            ASSERT_TRUE(test_support::waitForState([&] {
                for (pid_t child : test_support::childrenOf(application.process()))
                    if (test_support::commandLineOf(child).starts_with(KOV_APPLICATION_STAND_IN)) holder.process = child;
                return holder.process != 0;
            })) << "the stand-in forked no child";
        }

        // A list of children read while its processes come and go may miss one
        // (the kernel says so), so what runs at the end is also asked by its id.
        const std::vector<pid_t> atTheEnd = orphans.running(application.process());
        switch (c.end) {
        case End::killed:
            application.kill();
            application.reap();
            break;
        case End::closed: application.say("close\n"); break;
        case End::quit:
            application.say("quit\n");
            application.reap();
            break;
        }
        if (c.program == Program::heldUntold) test_support::writeText(programGo, "");
        // The hold scripts' own pauses are the test's, not the application's: a
        // killed script leaves its last one to end by itself a moment later.
        const auto left = [&] {
            std::vector<pid_t> processes = orphans.running(application.process());
            for (pid_t process : atTheEnd)
                if (!test_support::hasEnded(process) && std::ranges::find(processes, process) == processes.end())
                    processes.push_back(process);
            std::erase_if(processes, [&](pid_t process) {
                return process == holder.process || test_support::commandLineOf(process) == "sleep 0.02 ";
            });
            return processes;
        };
        const bool gone = test_support::waitForState([&] { return left().empty(); }, kEndsWithTheApplication);
        EXPECT_TRUE(gone) << "still running:" << test_support::describeProcesses(left());
        if (programHeld) {
            EXPECT_FALSE(fs::exists(engineHeld)) << "the help program started its engine";
        }

        // Whatever is left goes, so that the next case starts clean.
        test_support::writeText(engineGo, "");
        application.kill();
        application.reap();
        for (pid_t process : orphans.running())
            if (process > 0) ::kill(process, SIGKILL);
        test_support::waitForState([&] { return orphans.running().empty(); });
    }
}

// The help program ends its engine's processes by signalling its own group, which
// holds them, and never its parent's, which may be the application's: neither while
// it leads its group nor once it has left it for its parent's (as it does on a
// signal, maybe while another thread ends the group). Stood in for here by a forked
// program in a forked application of a group of its own, the test's group out of reach.
TEST(HelpProgramLifetime, TheHelpProgramSignalsItsOwnGroupAndNoOther) {
    for (const bool leftFirst : {false, true}) {
        SCOPED_TRACE(leftFirst ? "after leaving it for its parent's" : "while it leads it");
        test_support::OrphanCatcher orphans;
        int engineSaid[2];
        ASSERT_EQ(::pipe2(engineSaid, O_CLOEXEC), 0);
        const pid_t application = ::fork();
        ASSERT_GE(application, 0);
        if (application == 0) {
            ::setpgid(0, 0);
            const pid_t program = ::fork();
            if (program == 0) {
                platform::engine_group::form();
                const pid_t engine = ::fork();
                if (engine == 0)
                    for (;;) ::pause();
                [[maybe_unused]] const auto written = ::write(engineSaid[1], &engine, sizeof engine);
                if (leftFirst && !platform::engine_group::leaveForTheParents()) ::_exit(3);
                platform::engine_group::end();
                ::_exit(0);
            }
            // Alive to tell how the program ended.
            int status = 0;
            ::waitpid(program, &status, 0);
            ::_exit(WIFSIGNALED(status) ? 100 + WTERMSIG(status) : WEXITSTATUS(status));
        }
        ::close(engineSaid[1]);
        pid_t engine = 0;
        const bool told = ::read(engineSaid[0], &engine, sizeof engine) == sizeof engine;
        ::close(engineSaid[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(application, &status, 0), application);
        ASSERT_TRUE(told) << "the program forked no engine";
        EXPECT_TRUE(WIFEXITED(status)) << "the application was killed by signal " << WTERMSIG(status);
        // In its group the program ends with it; out of it, of itself.
        EXPECT_EQ(WEXITSTATUS(status), leftFirst ? 0 : 100 + SIGKILL);
        EXPECT_TRUE(test_support::waitForState([&] { return orphans.running().empty(); }))
            << "the engine's process runs on:" << test_support::describeProcesses(orphans.running());
        for (pid_t process : orphans.running()) ::kill(process, SIGKILL);
    }
}

// The pool reaps a help program that has ended the moment it hears the end, and what
// of the program's engine outlived it goes first: killed, the program ended nothing
// itself, and an engine process that is still starting (held here at the engine's
// first process, never let go) would never notice it gone. Looked at as the end is
// heard: the held process goes with the program, not later of itself.
TEST(HelpProgramLifetime, WhatOfItsEngineOutlivesAKilledHelpProgramGoesAsItsEndIsHeard) {
    using namespace help_program_lifetime;
    test_support::qtApplication();
    test_support::TemporaryFolder folder;
    const fs::path held = folder / "engine-held", go = folder / "engine-go";
    writeHold(folder / "hold-engine", held, go, "");
    test_support::ScopedEnvironment environment;
    environment.set("QTWEBENGINE_CHROMIUM_FLAGS", "--zygote-cmd-prefix=" + (folder / "hold-engine").string());
    platform::ScopedConsoleCapture console;
    test_support::OrphanCatcher orphans;
    platform::WKProcessPool pool;
    ASSERT_TRUE(pool.start()) << pool.failure();
    const pid_t program = pool.processIdentifier();
    const auto serveUntil = [](const std::function<bool()>& done) {
        return test_support::waitForState(done, std::chrono::seconds(20),
                                          [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
    };
    ASSERT_TRUE(serveUntil([&] { return fs::exists(held); })) << "the engine never started";
    const auto engine = [&] {
        std::vector<pid_t> found;
        for (pid_t process : orphans.running(program))
            if (::getpgid(process) == program) found.push_back(process);
        return found;
    };
    ASSERT_FALSE(engine().empty()) << "nothing of the engine runs in the program's group";

    ::kill(program, SIGKILL);
    ASSERT_TRUE(serveUntil([&] { return !pool.isRunning(); })) << "the program's end was not heard";
    EXPECT_TRUE(test_support::waitForState([&] { return engine().empty(); }, std::chrono::seconds(2)))
        << "what of its engine outlived it runs on:" << test_support::describeProcesses(engine());
    test_support::writeText(go, "");
    for (pid_t process : orphans.running()) ::kill(process, SIGKILL);
    test_support::waitForState([&] { return orphans.running().empty(); });
}
