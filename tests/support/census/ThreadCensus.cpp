// Linked into the test executables of builds without a sanitizer (the sanitizers
// start threads through their own pthread_create). With KOV_THREAD_CENSUS naming a
// file, each test process appends to it, one line each, `<executable>:<suite>.<test>`
// of every test that ran beside another thread of the process that ran too: one it
// started, however briefly, or one already there that was scheduled while the test
// ran (its processor time or its count of times scheduled moved, or it was running
// at either end), or that ended. A thread an earlier test started and that sleeps
// through this one touches nothing of it. Only such a test can race, so CI's
// thread-sanitizer stage runs just those tests (cmake/KovTestSuites.cmake,
// KOV_SUITES_FROM).
#include "tests/support/census/ThreadActivity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

std::atomic<unsigned long> threadsStarted{0};

using ThreadStart = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

class ThreadCensus final : public ::testing::EmptyTestEventListener {
public:
    explicit ThreadCensus(std::string file) : file_(std::move(file)) {}

    void OnTestStart(const ::testing::TestInfo&) override {
        startedBefore_ = threadsStarted.load();
        threadsAtStart_ = test_support::otherThreads();
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (threadsStarted.load() != startedBefore_ ||
            test_support::anotherThreadRan(threadsAtStart_, test_support::otherThreads()))
            tests_.insert(std::string(test.test_suite_name()) + "." + test.name());
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        // The executable's own name, also where a test runs it again under another.
        std::error_code error;
        const std::string executable = std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
        std::string lines;
        for (const std::string& test : tests_)
            lines += executable + ":" + test + "\n";
        // Appended at once: test processes running side by side share the file.
        const int descriptor = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (descriptor < 0 || ::write(descriptor, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) {
            std::fprintf(stderr, "ThreadCensus: cannot append to %s\n", file_.c_str());
            std::_Exit(1);
        }
        ::close(descriptor);
    }

private:
    std::string file_;
    std::set<std::string> tests_;
    unsigned long startedBefore_ = 0;
    std::map<pid_t, test_support::ThreadActivity> threadsAtStart_;
};

[[maybe_unused]] const bool censusListening = [] {
    const char* file = std::getenv("KOV_THREAD_CENSUS");
    if (file != nullptr && *file != '\0')
        ::testing::UnitTest::GetInstance()->listeners().Append(new ThreadCensus(file));
    return true;
}();

} // namespace

// Every thread of the process starts here, the libraries' included (an executable's
// definition comes first); counted, then started by the C library's own.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    static const auto started = reinterpret_cast<ThreadStart>(::dlsym(RTLD_NEXT, "pthread_create"));
    threadsStarted.fetch_add(1);
    return started(thread, attributes, start, argument);
}
