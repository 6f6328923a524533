#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace test_support {

// The processes forked from this one (by any of its threads) that still run.
inline std::set<std::string> childProcesses() {
    std::set<std::string> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (std::string child; list >> child;)
            children.insert(child);
    }
    return children;
}

} // namespace test_support
