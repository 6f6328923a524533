// Linked into the test executables of builds without a sanitizer (the sanitizers
// start threads through their own pthread_create). With KOV_THREAD_CENSUS naming a
// file, each test process appends to it, one line each, `<executable>:<suite>` of
// every suite in which any test ran beside another thread of the process: one it
// started, however briefly, or one that was already running or still is at its end.
// Only such a test can race, so CI's thread-sanitizer stage runs just those suites
// (cmake/KovTestSuites.cmake, KOV_SUITES_FROM).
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

// Threads of this process now, the main one included.
std::size_t threadsRunning() {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
         task.increment(error))
        ++count;
    return count;
}

class ThreadCensus final : public ::testing::EmptyTestEventListener {
public:
    explicit ThreadCensus(std::string file) : file_(std::move(file)) {}

    void OnTestStart(const ::testing::TestInfo&) override {
        startedBefore_ = threadsStarted.load();
        besideAtStart_ = threadsRunning() > 1;
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (besideAtStart_ || threadsStarted.load() != startedBefore_ || threadsRunning() > 1)
            suites_.insert(test.test_suite_name());
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        // The executable's own name, also where a test runs it again under another.
        std::error_code error;
        const std::string executable = std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
        std::string lines;
        for (const std::string& suite : suites_)
            lines += executable + ":" + suite + "\n";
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
    std::set<std::string> suites_;
    unsigned long startedBefore_ = 0;
    bool besideAtStart_ = false;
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
