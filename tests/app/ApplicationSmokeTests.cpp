#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

// Starts the built application offscreen, waits for its start-up and connection
// lines, and ends it.
TEST(ApplicationSmoke, StartsFindsTheEffectAndConnectsIt) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(KOV_APP_EXECUTABLE, KOV_APP_EXECUTABLE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string connected = "AUExtensionManager: Performed audio unit connection.";
    while (output.find(connected) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{pipeEnds[0], POLLIN, 0};
        if (::poll(&descriptor, 1, 1000) <= 0)
            continue;
        char chunk[4096];
        const ssize_t read = ::read(pipeEnds[0], chunk, sizeof chunk);
        if (read <= 0)
            break;
        output.append(chunk, static_cast<std::size_t>(read));
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeEnds[0]);
    EXPECT_NE(output.find("Info: Main view controller loaded."), std::string::npos) << output;
    EXPECT_NE(output.find("AUExtensionManager: Audio unit was found, making connections now ..."), std::string::npos);
    EXPECT_NE(output.find(connected), std::string::npos);
}
