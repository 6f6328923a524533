#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The source folder, as the build folder the application lies in names it.
fs::path sourceFolder() {
    const fs::path cache = fs::path(KOV_APP_EXECUTABLE).parent_path().parent_path() / "CMakeCache.txt";
    std::istringstream lines(readText(cache));
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return {};
}

void writeScript(const fs::path& path, const std::string& text) {
    test_support::writeText(path, "#!/bin/sh\n" + text);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// The repository's scripts/run and the helpers it sources, in a folder of its own.
void copyRunScript(const fs::path& source, const fs::path& copy) {
    fs::create_directories(copy / "scripts");
    fs::copy_file(source / "scripts/run", copy / "scripts/run");
    for (const auto& entry : fs::directory_iterator(source / "scripts"))
        if (entry.path().extension() == ".sh") fs::copy_file(entry.path(), copy / "scripts" / entry.path().filename());
}

} // namespace

// scripts/run in a copy of the repository's script folder, with set-up, CMake and the
// application standing in: what it builds, what it starts, and nothing else.
TEST(RunScript, BuildsOnlyTheApplicationAndWhatItLoadsThenStartsIt) {
    const fs::path source = sourceFolder();
    ASSERT_TRUE(fs::exists(source / "scripts/run")) << source;
    test_support::TemporaryFolder folder;
    const fs::path copy = folder / "repository";
    copyRunScript(source, copy);
    writeScript(copy / "scripts/setup", "exit 0\n");
    const fs::path tools = folder / "tools";
    fs::create_directories(tools);
    const fs::path calls = folder / "calls";
    for (const char* tool : {"cmake", "ctest"})
        writeScript(tools / tool, std::string("echo \"") + tool + " $*\" >> '" + calls.string() + "'\n");
    const fs::path application = copy / "build/dev/bin/kov-qz-flanger";
    fs::create_directories(application.parent_path());
    writeScript(application, "echo \"started $*\" >> '" + calls.string() + "'\n");

    const std::string command = "PATH='" + tools.string() + ":/usr/bin:/bin' DISPLAY= WAYLAND_DISPLAY= sh '" +
                                (copy / "scripts/run").string() + "' --first >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string called = readText(calls);
    std::istringstream lines(called);
    std::string build;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("cmake --build", 0) == 0) build = line;
    ASSERT_FALSE(build.empty()) << called;
    EXPECT_NE(build.find("--target"), std::string::npos) << build;
    for (const char* target : {" kov-qz-flanger", " KOVQZFlangerExtension"})
        EXPECT_NE(build.find(target), std::string::npos) << build;
    for (const char* other : {" kov_bench", " test_", " all"})
        EXPECT_EQ(build.find(other), std::string::npos) << build;
    EXPECT_NE(called.find("started --first"), std::string::npos) << called;
    EXPECT_EQ(called.find("ctest"), std::string::npos) << called;
}

// A fresh build configures and compiles for minutes: each step is named as it begins.
TEST(RunScript, SaysEachStepAsItBegins) {
    const fs::path source = sourceFolder();
    test_support::TemporaryFolder folder;
    const fs::path copy = folder / "repository";
    copyRunScript(source, copy);
    writeScript(copy / "scripts/setup", "exit 0\n");
    const fs::path tools = folder / "tools";
    fs::create_directories(tools);
    writeScript(tools / "cmake", "exit 0\n");
    const fs::path application = copy / "build/dev/bin/kov-qz-flanger";
    fs::create_directories(application.parent_path());
    writeScript(application, "exit 0\n");
    const fs::path output = folder / "output";

    const std::string command = "PATH='" + tools.string() + ":/usr/bin:/bin' DISPLAY= WAYLAND_DISPLAY= sh '" +
                                (copy / "scripts/run").string() + "' >'" + output.string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string said = readText(output);
    for (const char* step : {"run: configuring", "run: building", "run: starting"})
        EXPECT_NE(said.find(step), std::string::npos) << said;
}
