#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

const std::string kConnected = "AUExtensionManager: Performed audio unit connection.";

// What a started application said until it connected the effect (or a minute
// passed), and the project's own libraries it had mapped by then: all of this
// is read before it is ended.
struct SmokeRun {
    std::string output;
    std::set<std::filesystem::path> mappedLibraries;
};

std::set<std::filesystem::path> mappedLibrariesOf(pid_t process, const std::filesystem::path& builtBeside) {
    std::set<std::filesystem::path> found;
    std::ifstream maps("/proc/" + std::to_string(process) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::filesystem::path mapped = line.substr(slash);
        if (std::filesystem::exists(builtBeside / mapped.filename()))
            found.insert(mapped);
    }
    return found;
}

// Starts `executable` offscreen and waits for its start-up and connection lines.
SmokeRun startUntilConnected(const std::filesystem::path& executable) {
    SmokeRun run;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return run;
    const pid_t child = ::fork();
    if (child < 0)
        return run;
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (run.output.find(kConnected) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{pipeEnds[0], POLLIN, 0};
        if (::poll(&descriptor, 1, 1000) <= 0)
            continue;
        char chunk[4096];
        const ssize_t read = ::read(pipeEnds[0], chunk, sizeof chunk);
        if (read <= 0)
            break;
        run.output.append(chunk, static_cast<std::size_t>(read));
    }
    run.mappedLibraries = mappedLibrariesOf(child, std::filesystem::path(KOV_APP_EXECUTABLE).parent_path());
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeEnds[0]);
    return run;
}

} // namespace

// Starts the built application offscreen, waits for its start-up and connection
// lines, and ends it.
TEST(ApplicationSmoke, StartsFindsTheEffectAndConnectsIt) {
    const SmokeRun run = startUntilConnected(KOV_APP_EXECUTABLE);
    EXPECT_NE(run.output.find("Info: Main view controller loaded."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("AUExtensionManager: Audio unit was found, making connections now ..."),
              std::string::npos);
    EXPECT_NE(run.output.find(kConnected), std::string::npos);
}

// A copy of the build's program folder runs on its own: the application, the
// plug-in and every library they load come from the copy, not from the build.
TEST(ApplicationSmoke, ACopyOfTheProgramFolderLoadsOnlyItsOwnLibraries) {
    namespace fs = std::filesystem;
    const fs::path built = fs::path(KOV_APP_EXECUTABLE).parent_path();
    test_support::TemporaryFolder folder;
    const fs::path copy = folder / "bin";
    fs::create_directories(copy);
    // The programs and libraries, and the resources the application starts with;
    // the tests' own executables stay behind.
    for (const auto& entry : fs::directory_iterator(built)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("test_", 0) == 0 || name.rfind("tsan_", 0) == 0 || name == "kov_bench")
            continue;
        fs::copy(entry.path(), copy / name, fs::copy_options::recursive);
    }
    const SmokeRun run = startUntilConnected(copy / fs::path(KOV_APP_EXECUTABLE).filename());
    ASSERT_NE(run.output.find(kConnected), std::string::npos) << run.output;
    EXPECT_GE(run.mappedLibraries.size(), 5u) << "the application, the plug-in and their libraries";
    for (const fs::path& library : run.mappedLibraries)
        EXPECT_EQ(library.parent_path(), copy) << library << " was loaded from outside the copy";
}
