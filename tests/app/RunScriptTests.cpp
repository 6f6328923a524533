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

// A copy of the repository's script folder with set-up passing, stand-in tools
// (each running `tool`'s body) and a stand-in application (running `application`).
struct StandInRepository {
    test_support::TemporaryFolder folder;
    fs::path copy = folder / "repository";
    fs::path tools = folder / "tools";

    StandInRepository(const std::string& tool, const std::string& application) {
        copyRunScript(sourceFolder(), copy);
        writeScript(copy / "scripts/setup", "exit 0\n");
        fs::create_directories(tools);
        for (const char* name : {"cmake", "ctest"})
            writeScript(tools / name, std::string("name=") + name + "\n" + tool);
        const fs::path started = copy / "build/dev/bin/kov-qz-flanger";
        fs::create_directories(started.parent_path());
        writeScript(started, application);
    }
    // scripts/run with the stand-in tools first on the path and no display.
    std::string run(const std::string& arguments) const {
        return "PATH='" + tools.string() + ":/usr/bin:/bin' DISPLAY= WAYLAND_DISPLAY= sh '" +
               (copy / "scripts/run").string() + "' " + arguments;
    }
};

} // namespace

// scripts/run in a copy of the repository's script folder, with set-up, CMake and the
// application standing in: what it builds, what it starts, and nothing else.
TEST(RunScript, BuildsOnlyTheApplicationAndWhatItLoadsThenStartsIt) {
    const fs::path source = sourceFolder();
    ASSERT_TRUE(fs::exists(source / "scripts/run")) << source;
    test_support::TemporaryFolder folder;
    const fs::path calls = folder / "calls";
    const StandInRepository repository("echo \"$name $*\" >> '" + calls.string() + "'\n",
                                       "echo \"started $*\" >> '" + calls.string() + "'\n");
    ASSERT_EQ(std::system(repository.run("--first >/dev/null 2>&1").c_str()), 0);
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
    test_support::TemporaryFolder folder;
    const fs::path output = folder / "output";
    const StandInRepository repository("exit 0\n", "exit 0\n");
    ASSERT_EQ(std::system(repository.run(">'" + output.string() + "' 2>&1").c_str()), 0);
    const std::string said = readText(output);
    for (const char* step : {"run: configuring", "run: building", "run: starting"})
        EXPECT_NE(said.find(step), std::string::npos) << said;
}
