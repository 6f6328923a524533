// Linked into the test executables of builds without a sanitizer (the sanitizers
// start threads through their own pthread_create). With KOV_THREAD_CENSUS naming a
// file, each test process appends to it `<executable>:<suite>.<test>` of every test
// that ran beside another thread: one it started (in its own process, or in a test
// process it started), or one already there that it woke. Only such a test can
// race, so CI's thread-sanitizer stage runs just those tests (cmake/KovTestSuites.cmake,
// KOV_SUITES_FROM), and the choice must not hang on order or timing:
// - a thread started during a test counts for it however briefly it ran;
// - a test's line is written the moment its first thread starts, so a process that
//   ends without returning (a death test's child) still names it;
// - a test process started by a test (KOV_THREAD_CENSUS_TEST in its environment)
//   names that test, not its own: on their own its tests mean nothing;
// - a thread already there counts when it was scheduled between two looks taken
//   once every other thread sleeps; one asleep through the test touches nothing
//   of it, and one still finishing an earlier test's work is that test's;
// - a thread's end is not counted: one reaping a program ends when the program
//   does, in whichever test runs then;
// - no thread but the main one takes SIGCHLD (below), so a program's end wakes none.
#include "tests/support/census/ThreadActivity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr const char* kStartingTestVariable = "KOV_THREAD_CENSUS_TEST";
// How long a look waits for the other threads to go to sleep; one that never does
// (a spinning or always-busy thread) reads as running, so its test counts.
constexpr std::chrono::milliseconds kSettleBound{1000};

using ThreadStart = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The line of the test that runs, for any thread that starts one. Never destroyed:
// threads still running at exit may start others.
class CensusFile {
public:
    explicit CensusFile(std::string file) : file_(std::move(file)) {}

    // The main thread, as a test starts and ends.
    void begin(std::string line) {
        // Kept for the process's life: a thread being started may still read the last one.
        lines_.push_back(std::move(line) + "\n");
        recorded_.store(false);
        line_.store(&lines_.back());
    }
    void end() { line_.store(nullptr); }

    // Any thread: no allocation, only system calls.
    void record() {
        const std::string* line = line_.load();
        if (line == nullptr || recorded_.exchange(true))
            return;
        // Appended at once: test processes running side by side share the file.
        const int descriptor = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (descriptor < 0 || ::write(descriptor, line->data(), line->size()) != static_cast<ssize_t>(line->size())) {
            std::fprintf(stderr, "ThreadCensus: cannot append to %s\n", file_.c_str());
            std::_Exit(1);
        }
        ::close(descriptor);
    }

private:
    std::string file_;
    std::deque<std::string> lines_;
    std::atomic<const std::string*> line_{nullptr};
    std::atomic<bool> recorded_{false};
};

std::atomic<CensusFile*> census{nullptr};

class ThreadCensus final : public ::testing::EmptyTestEventListener {
public:
    explicit ThreadCensus(CensusFile& file) : file_(file) {
        std::error_code error;
        executable_ = std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
        // Every thread of a process a test started counts for that test, from the
        // start: a death test's child hears of no test starting.
        if (const char* starter = std::getenv(kStartingTestVariable); starter != nullptr && *starter != '\0') {
            starter_ = starter;
            file_.begin(starter_);
        }
    }

    void OnTestStart(const ::testing::TestInfo& test) override {
        if (starter_.empty()) {
            const std::string name = executable_ + ":" + test.test_suite_name() + "." + test.name();
            // A test process this test starts names this test.
            ::setenv(kStartingTestVariable, name.c_str(), 1);
            threadsAtStart_ = test_support::settledThreads(kSettleBound);
            file_.begin(name);
        } else {
            threadsAtStart_ = test_support::settledThreads(kSettleBound);
        }
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        if (test_support::anotherThreadRan(threadsAtStart_, test_support::settledThreads(kSettleBound)))
            file_.record();
        if (starter_.empty())
            file_.end();
    }

private:
    CensusFile& file_;
    std::string executable_;
    std::string starter_;  // the test that started this process, if a test did
    std::map<pid_t, test_support::ThreadActivity> threadsAtStart_;
};

[[maybe_unused]] const bool censusListening = [] {
    const char* file = std::getenv("KOV_THREAD_CENSUS");
    if (file != nullptr && *file != '\0') {
        auto* opened = new CensusFile(file);
        ::testing::UnitTest::GetInstance()->listeners().Append(new ThreadCensus(*opened));
        census.store(opened);
    }
    return true;
}();

} // namespace

// Every thread of the process starts here, the libraries' included (an executable's
// definition comes first); named, then started by the C library's own. Under the
// census a thread starts with SIGCHLD blocked: `std::system` blocks it in its caller
// while the child runs, and the kernel then hands the child's end to another thread
// that takes it, waking a sleeping one in whichever test runs a program.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    static const auto started = reinterpret_cast<ThreadStart>(::dlsym(RTLD_NEXT, "pthread_create"));
    CensusFile* file = census.load();
    if (file == nullptr)
        return started(thread, attributes, start, argument);
    file->record();
    sigset_t childEnds, callers;
    ::sigemptyset(&childEnds);
    ::sigaddset(&childEnds, SIGCHLD);
    ::pthread_sigmask(SIG_BLOCK, &childEnds, &callers);
    const int result = started(thread, attributes, start, argument);
    ::pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    return result;
}
