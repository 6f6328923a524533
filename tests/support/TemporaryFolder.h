#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace test_support {

// A fresh folder below the system's temporary folder, removed with everything in
// it when the object goes away.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kov-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets environment variables for its lifetime and restores the old values after.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() {
        for (const auto& [name, old] : saved_) {
            if (old) {
                ::setenv(name.c_str(), old->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // An empty optional unsets the variable.
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// The standard folders of the system pointed into one temporary folder, so that a
// test never reads or writes the real home folder.
class StandardFoldersInTemporaryFolder {
public:
    StandardFoldersInTemporaryFolder() {
        environment_.set("HOME", (folder_ / "home").string());
        environment_.set("XDG_DATA_HOME", std::nullopt);
        environment_.set("XDG_CONFIG_HOME", std::nullopt);
        environment_.set("KOV_DOCUMENTS_DIR", (folder_ / "Documents").string());
        environment_.set("KOV_APP_GROUP_DIR", (folder_ / "AppGroup").string());
        environment_.set("KOV_RESOURCES_DIR", (folder_ / "Resources").string());
        environment_.set("KOV_PREFERENCES_DIR", (folder_ / "Preferences").string());
    }

    const TemporaryFolder& folder() const { return folder_; }
    ScopedEnvironment& environment() { return environment_; }

private:
    TemporaryFolder folder_;
    ScopedEnvironment environment_;
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << text;
}

// Runs a shell command and gives its standard output, or nothing when it failed.
inline std::optional<std::string> commandOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[4096];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, read);
    if (::pclose(pipe) != 0) return std::nullopt;
    return output;
}

// The system's interpreter, which has plistlib and python3-mido: a python3 found
// first on PATH may be a version manager's shim, seconds slower to start and
// without them. Every check that runs Python goes through it.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

inline bool python3Available() {
    return std::system((std::string(kSystemPython) + " -c 'import plistlib' >/dev/null 2>&1").c_str()) == 0;
}

// Runs a Python script with arguments (quoted by the caller) on the system's
// interpreter; its standard output, or nothing when it failed.
inline std::optional<std::string> pythonOutput(const std::filesystem::path& script, const std::string& arguments = {}) {
    return commandOutput(std::string(kSystemPython) + " '" + script.string() + "' " + arguments);
}

} // namespace test_support
