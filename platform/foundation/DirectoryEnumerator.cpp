/*
 * Walks a folder tree step by step with an explicit stack of frames instead of recursion. Each
 * nextObject call first enters the folder yielded last, unless skipDescendants cleared descend_ in
 * between, and then takes the next name from the top frame. Exhausted frames are popped, which
 * resumes the parent where it stopped.
 */
#include "platform/foundation/DirectoryEnumerator.h"

#include <algorithm>
#include <system_error>

#include <sys/stat.h>

namespace platform {

namespace {

std::optional<std::vector<std::string>> sortedNames(const std::filesystem::path& folder) {
    std::error_code code;
    std::filesystem::directory_iterator entries(folder, code);
    if (code) return std::nullopt;
    std::vector<std::string> names;
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(code)) {
        if (code) return std::nullopt;
        names.push_back(entries->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

DirectoryEnumerator::DirectoryEnumerator(std::filesystem::path root, std::vector<std::string> topNames,
                                         Value::Dictionary attributes)
    : root_(std::move(root)), attributes_(std::move(attributes)) {
    std::sort(topNames.begin(), topNames.end());
    // The root frame has an empty prefix, so its names are yielded without a leading slash.
    frames_.push_back({{}, std::move(topNames), 0});
}

std::optional<std::string> DirectoryEnumerator::nextObject() {
    if (descend_) {
        descend_ = false;
        // A folder that went away or cannot be read is passed over.
        if (auto names = sortedNames(root_ / last_)) frames_.push_back({last_, std::move(*names), 0});
    }
    while (!frames_.empty()) {
        Frame& frame = frames_.back();
        if (frame.next == frame.names.size()) {
            frames_.pop_back();
            continue;
        }
        const std::string& name = frame.names[frame.next++];
        std::string relative = frame.prefix.empty() ? name : frame.prefix + "/" + name;
        struct stat info {};
        // lstat reports a link itself, so a link to a folder never sets descend_.
        if (::lstat((root_ / relative).c_str(), &info) != 0) continue;  // removed meanwhile
        // The stack holds one frame per open folder: for "a/b" those are the root and "a", so the
        // level is 2.
        level_ = static_cast<int>(frames_.size());
        descend_ = S_ISDIR(info.st_mode);
        last_ = std::move(relative);
        return last_;
    }
    level_ = 0;
    return std::nullopt;
}

} // namespace platform
