// The thread census behind CI's thread-sanitizer stage keeps only the tests beside
// which another thread ran: a thread asleep through a span must read as idle, and
// one woken within it, even when asleep again at its end, as having run.
#include "tests/support/census/ThreadActivity.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using test_support::anotherThreadRan;
using test_support::otherThreads;
using test_support::ranBetween;
using test_support::ThreadActivity;
using test_support::waitForState;

// A thread that sleeps until it is poked, answers, and sleeps again.
class Sleeper {
public:
    Sleeper() : thread_([this] { run(); }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return id_ != 0; });
    }
    ~Sleeper() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void poke() {
        {
            std::lock_guard lock(mutex_);
            ++poked_;
        }
        changed_.notify_all();
    }

    // What the kernel says of it once it has answered every poke and sleeps.
    ThreadActivity asleep() {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return answered_ == poked_; });
        }
        std::optional<ThreadActivity> seen;
        EXPECT_TRUE(waitForState([&] {
            seen = activity();
            return seen && !seen->running;
        })) << "the thread never went to sleep";
        return seen.value_or(ThreadActivity{});
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        id_ = ::gettid();
        changed_.notify_all();
        while (!stopping_) {
            changed_.wait(lock, [this] { return stopping_ || answered_ != poked_; });
            answered_ = poked_;
            changed_.notify_all();
        }
    }

    std::optional<ThreadActivity> activity() const {
        const auto threads = otherThreads();
        const auto found = threads.find(id_);
        return found == threads.end() ? std::nullopt : std::optional(found->second);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t id_ = 0;
    int poked_ = 0;
    int answered_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

TEST(ThreadActivity, AThreadAsleepThroughASpanDidNotRunAndOneWokenInItDid) {
    Sleeper sleeper;
    const ThreadActivity first = sleeper.asleep();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const ThreadActivity stillAsleep = sleeper.asleep();
    EXPECT_FALSE(ranBetween(first, stillAsleep));

    sleeper.poke();
    const ThreadActivity asleepAgain = sleeper.asleep();
    EXPECT_TRUE(ranBetween(stillAsleep, asleepAgain)) << "a thread woken and asleep again read as idle";
}

TEST(ThreadActivity, AThreadStartedInASpanRanInItAndOneThatEndedCountsNotByItsEnd) {
    const auto before = otherThreads();
    std::optional<Sleeper> sleeper(std::in_place);
    sleeper->asleep();
    const auto withIt = otherThreads();
    EXPECT_TRUE(anotherThreadRan(before, withIt));
    sleeper.reset();
    EXPECT_FALSE(anotherThreadRan(withIt, otherThreads()));
}

// What the census is run on below, in a test process of its own; each skips itself
// elsewhere.
constexpr const char* kCensusSubjectVariable = "KOV_CENSUS_SUBJECT";

bool censusSubject() { return std::getenv(kCensusSubjectVariable) != nullptr; }

// Runs this executable with `filter`, unshuffled, in this process's environment, or
// with a census of its own in `census`; its exit status.
int runThisExecutable(const std::string& filter, const std::optional<std::string>& census = std::nullopt) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!census || !text.starts_with("KOV_THREAD_CENSUS"))
            entries.push_back(text);
    }
    if (census) {
        entries.push_back("KOV_THREAD_CENSUS=" + *census);
        entries.push_back(std::string(kCensusSubjectVariable) + "=1");
    }
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filterArgument = "--gtest_filter=" + filter;
    std::string unshuffled = "--gtest_shuffle=0";
    char* argv[] = {program.data(), filterArgument.data(), unshuffled.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.c_str(), &quiet, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Started by an earlier test of the same process, and left to sleep once it has
// worked a while of its own processor time, until poked.
std::atomic<int> leftThreadPokes{0};
std::atomic<int> leftThreadAnswers{0};

// A thread left waiting for a program, and the write end whose closing ends it.
std::atomic<pid_t> reapingThread{0};
std::atomic<int> reapedProgramEnd{-1};

} // namespace

TEST(ThreadCensusChild, StartsAThread) {
    if (!censusSubject())
        GTEST_SKIP() << "run by ThreadCensusSubject.StartsAProcessThatStartsAThread";
    std::thread([] {}).join();
}

// In definition order, as the census's own test runs them.
TEST(ThreadCensusSubject, StartsAProcessThatStartsAThread) {
    if (!censusSubject())
        GTEST_SKIP() << "run by ThreadActivity.TheCensusNamesEveryTestThatRanBesideAnotherThread";
    EXPECT_EQ(runThisExecutable("ThreadCensusChild.StartsAThread"), 0);
}

TEST(ThreadCensusSubject, DiesAfterStartingAThread) {
    if (!censusSubject())
        GTEST_SKIP() << "run by ThreadActivity.TheCensusNamesEveryTestThatRanBesideAnotherThread";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([] {}).join();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(ThreadCensusSubject, LeavesAThreadFinishing) {
    if (!censusSubject())
        GTEST_SKIP() << "run by ThreadActivity.TheCensusNamesEveryTestThatRanBesideAnotherThread";
    std::thread([] {
        // Still at work when the test ends, however fast the machine.
        timespec used{};
        do
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        while (used.tv_sec == 0 && used.tv_nsec < 50'000'000);
        for (int answered = 0;; answered = leftThreadPokes.load()) {
            leftThreadAnswers.store(answered);
            leftThreadAnswers.notify_all();
            leftThreadPokes.wait(answered);
        }
    }).detach();
}

TEST(ThreadCensusSubject, RunsBesideASleepingThread) {
    if (!censusSubject())
        GTEST_SKIP() << "run by ThreadActivity.TheCensusNamesEveryTestThatRanBesideAnotherThread";
}

// `std::system` blocks SIGCHLD in its caller while the program runs; the program's
// end must wake no other thread.
TEST(ThreadCensusSubject, RunsAProgramBesideASleepingThread) {
    if (!censusSubject())
        GTEST_SKIP() << "run by ThreadActivity.TheCensusNamesEveryTestThatRanBesideAnotherThread";
    EXPECT_EQ(std::system("exit 0"), 0);
}

TEST(ThreadCensusSubject, LeavesAThreadReapingAProgram) {
    if (!censusSubject())
        GTEST_SKIP() << "run by ThreadActivity.TheCensusNamesEveryTestThatRanBesideAnotherThread";
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    reapedProgramEnd.store(ends[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends once the next test has begun.
        char byte;
        ::close(ends[1]);
        while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(ends[0]);
    std::thread([child] {
        reapingThread.store(::gettid());
        ::waitpid(child, nullptr, 0);
    }).detach();
    ASSERT_TRUE(waitForState([] { return reapingThread.load() != 0; }));
}

// The program the earlier test's thread reaps ends here (as a desktop's opener ends
// whenever it likes), and the thread with it: nothing this test handed it.
TEST(ThreadCensusSubject, RunsWhileAnEarlierTestsThreadEnds) {
    if (!censusSubject())
        GTEST_SKIP() << "run by ThreadActivity.TheCensusNamesEveryTestThatRanBesideAnotherThread";
    const std::string task = "/proc/self/task/" + std::to_string(reapingThread.load());
    ASSERT_TRUE(std::filesystem::exists(task));
    ::close(reapedProgramEnd.load());
    EXPECT_TRUE(waitForState([&] { return !std::filesystem::exists(task); }));
}

TEST(ThreadCensusSubject, WakesTheThreadAnEarlierTestLeft) {
    if (!censusSubject())
        GTEST_SKIP() << "run by ThreadActivity.TheCensusNamesEveryTestThatRanBesideAnotherThread";
    leftThreadPokes.fetch_add(1);
    leftThreadPokes.notify_all();
    for (int answered = leftThreadAnswers.load(); answered != 1; answered = leftThreadAnswers.load())
        leftThreadAnswers.wait(answered);
}

// A thread started between two tests (here as a suite ends) counts for neither: the test
// before has ended, however quiet it was.
class ThreadCensusSubjectBetweenTests : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (censusSubject())
            std::thread([] {}).join();
    }
};

TEST_F(ThreadCensusSubjectBetweenTests, EndsBeforeAThreadStarts) {
    if (!censusSubject())
        GTEST_SKIP() << "run by ThreadActivity.TheCensusNamesEveryTestThatRanBesideAnotherThread";
}

// The census names a test whose threads ran in a test process it started, and one
// whose second thread ran in a death test's child, under the test's own name; a
// thread still finishing one test's work counts for that test, and a thread asleep
// through a test touches nothing of it, whatever the machine's speed; a thread started
// between tests is no test's.
TEST(ThreadActivity, TheCensusNamesEveryTestThatRanBesideAnotherThread) {
#ifndef KOV_THREAD_CENSUS_LINKED
    GTEST_SKIP() << "the census is linked into builds without a sanitizer only";
#endif
    test_support::TemporaryFolder folder;
    const auto file = folder / "census";
    ASSERT_EQ(runThisExecutable("ThreadCensusSubject*.*", file.string()), 0);
    std::set<std::string> named;
    std::ifstream lines(file);
    for (std::string line; std::getline(lines, line);)
        named.insert(line);
    EXPECT_EQ(named, (std::set<std::string>{"test_platform:ThreadCensusSubject.DiesAfterStartingAThread",
                                            "test_platform:ThreadCensusSubject.LeavesAThreadFinishing",
                                            "test_platform:ThreadCensusSubject.LeavesAThreadReapingAProgram",
                                            "test_platform:ThreadCensusSubject.StartsAProcessThatStartsAThread",
                                            "test_platform:ThreadCensusSubject.WakesTheThreadAnEarlierTestLeft"}));
}
