#pragma once

#include "platform/foundation/Value.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Walks everything below a folder in pre-order (a folder before its contents,
// names sorted within a folder), hidden entries included, giving paths relative
// to the folder. Symbolic links are listed but never followed, so the walk stays
// inside the folder. A folder is read only when the walk descends into it, so an
// entry removed after it was yielded is simply not entered.
class DirectoryEnumerator {
public:
    // The folder must be readable; see FileManager::enumerator().
    DirectoryEnumerator(std::filesystem::path root, std::vector<std::string> topNames, Value::Dictionary attributes);

    // The next relative path, or nothing at the end of the walk.
    std::optional<std::string> nextObject();
    // Depth of the entry last yielded: 1 for the folder's direct entries.
    int level() const { return level_; }
    // Does not descend into the folder last yielded.
    void skipDescendants() { descend_ = false; }
    // The attributes of the walked folder itself.
    const Value::Dictionary& directoryAttributes() const { return attributes_; }

private:
    struct Frame {
        std::string prefix;  // relative path of the folder, empty for the root
        std::vector<std::string> names;
        std::size_t next = 0;
    };

    std::filesystem::path root_;
    std::vector<Frame> frames_;
    Value::Dictionary attributes_;
    std::string last_;
    bool descend_ = false;
    int level_ = 0;
};

} // namespace platform
