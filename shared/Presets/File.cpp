/*
 * Derives a node's names, depth and printed forms from its root path, its path below that root and
 * its attribute dictionary. Whoever makes the node fills these in first; nothing here goes back to
 * the disk. A number whose attribute is missing or of another type reads as -1 and a date as the
 * current time, while the formatted getters first test for the key and give a fixed text when it
 * is absent. The XML, list and console forms are put together from those same getters.
 */
#include "shared/Presets/File.h"

#include "shared/Presets/ConsoleValueText.h"

#include "platform/foundation/ByteCountFormatter.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"

#include <algorithm>
#include <filesystem>

namespace {

// Trailing slashes go first, so "a/b/" gives "b". A lone "/" has no name after its slash and is
// returned whole.
std::string lastName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

} // namespace

// The depth is computed from the path, so both change together; a value put into `_indent` earlier
// is overwritten here.
void File::setSubpath(std::string subpath) {
    subpath_ = std::move(subpath);
    setSubpathDepth();
}

std::string File::getFilePath() const { return rootpath + "/" + subpath_; }

// The walked folder has an empty subpath and so takes its name from the last part of `rootpath`.
std::string File::getFileName() const { return lastName(subpath_.empty() ? rootpath : subpath_); }

std::string File::getFileExtension() const {
    if (subpath_.empty()) return {};
    // The standard library's rule applies: "a.tar.gz" gives ".gz", and a name whose only dot is
    // its first character, such as ".profile", has no extension. The dot is then cut off, so
    // "name." ends up empty as well.
    const std::string extension = std::filesystem::path(lastName(subpath_)).extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

// Stays relative to `rootpath`: "A/B/c" gives "A/B". An item directly in the walked folder gives
// an empty text, which is also that folder's own subpath.
std::string File::getParentPath() const {
    const auto slash = subpath_.rfind('/');
    return slash == std::string::npos ? std::string() : subpath_.substr(0, slash);
}

// Two cases end in -1: no such attribute, and one that is not an integer. The enumerator copies
// this result into `uid`, so the attributes have to be set before that.
std::int64_t File::getSystemFileNumber() const {
    const auto number = attributes.find(platform::NSFileSystemFileNumber);
    return number != attributes.end() ? number->second.integer().value_or(-1) : -1;
}

std::string File::getSystemFileNumberFormatted() const {
    // Only the key's presence is tested. An attribute that is there but not an integer is
    // therefore printed as "-1", not as the invalid text.
    if (!attributes.contains(platform::NSFileSystemFileNumber)) return invalidAttribute;
    return std::to_string(getSystemFileNumber());
}

// Without a usable date this is the moment of the call, so two calls can differ. The formatted
// form avoids that for a missing key by testing for it first.
platform::Date File::getModificationDate() const {
    const auto date = attributes.find(platform::NSFileModificationDate);
    return date != attributes.end() ? date->second.date().value_or(platform::Date::now()) : platform::Date::now();
}

std::string File::getModifiedDateFormatted() const {
    if (!attributes.contains(platform::NSFileModificationDate)) return invalidAttribute;
    return platform::DateFormatter::mediumDateTime(getModificationDate());
}

platform::Date File::getCreationDate() const {
    const auto date = attributes.find(platform::NSFileCreationDate);
    return date != attributes.end() ? date->second.date().value_or(platform::Date::now()) : platform::Date::now();
}

std::string File::getCreationDateFormatted() const {
    if (!attributes.contains(platform::NSFileCreationDate)) return invalidAttribute;
    return platform::DateFormatter::mediumDateTime(getCreationDate());
}

std::int64_t File::getFileSize() const {
    const auto size = attributes.find(platform::NSFileSize);
    return size != attributes.end() ? size->second.integer().value_or(-1) : -1;
}

std::string File::getFileSizeFormatted() const {
    if (!attributes.contains(platform::NSFileSize)) return invalidAttribute;
    return platform::ByteCountFormatter::fileString(getFileSize());
}

// Counts names, not slashes, so doubled or outer slashes do not change the depth. "A/B/c" has
// three names and gives 2; "A//B" has two and gives 1. An empty subpath and a single name both
// give 0.
void File::setSubpathDepth() {
    std::int64_t names = 0;
    bool inName = false;
    for (const char c : subpath_) {
        if (c == '/') {
            inName = false;
        } else if (!inName) {
            inName = true;
            ++names;
        }
    }
    _indent = names > 0 ? names - 1 : 0;
}

void File::makeExpandedList(List& list) { list.push_back(shared_from_this()); }

void File::setExpanded(bool value) { _expanded = isDirectory && value; }

void File::printFound() const {
    platform::Console::writeLine(std::string(isDirectory ? "FileTree: The following folder was found: "
                                                         : "FileTree: The following file was found: ") +
                                 " " + getSystemFileNumberFormatted() + " " +
                                 platform::Console::quoted(getFileName(), '\''));
}

// On a mismatch `found` is left as it was, so a hit from an earlier node survives. The comparison
// is on text: a node without a file number compares as the invalid-attribute text, not as "-1".
void File::findFileWithUID(const std::string& uid, std::shared_ptr<File>& found) {
    if (getSystemFileNumberFormatted() != uid) return;
    found = shared_from_this();
    printFound();
}

void File::xml(std::string& result, std::int64_t indent) const {
    // The line break comes before the element, so the text does not end in one. `indent` only sets
    // the tabs; the depth written out is the node's own `_indent`.
    result += "\n" + tabs(indent) + "<file name='" + getFileName() + "' size='" + getFileSizeFormatted() +
              "' created='" + getCreationDateFormatted() + "' modified='" + getModifiedDateFormatted() +
              "' depth='" + std::to_string(_indent) + "' />";
}

void File::list(std::string& result) const {
    result += tabs(_indent);
    // Begins with the quote that closes the value before it. Both branches below must therefore
    // end in a value still open: the subpath for a folder, the size for a file.
    const std::string dates = "' created='" + getCreationDateFormatted() + "' modified='" +
                              getModifiedDateFormatted() + "' depth='" + std::to_string(_indent) + "' />";
    if (isDirectory) {
        result += "<folder id='" + std::to_string(getSystemFileNumber()) + "' name='" + getFileName() +
                  "' subpath='" + subpath_ + dates;
    } else {
        result += "<file id='" + std::to_string(getSystemFileNumber()) + "' name='" + getFileName() + "' size='" +
                  getFileSizeFormatted() + dates;
    }
}

void File::dumpout() const {
    using platform::Console;
    const std::string prefix = tabs(_indent) + "<item id=" + std::to_string(_id);
    // The link to the parent is weak, so it can be empty or expired; both print as 'nil'. Locking
    // it keeps the parent alive until this method returns.
    const auto owner = parent.lock();
    // Names and paths come from the disk: quoted as every line quotes them.
    const auto quoted = [](std::string_view name) { return Console::quoted(name, '\''); };
    const std::string parentText = owner ? quoted(owner->getFilePath()) : "'nil'";
    const std::string root = quoted(rootpath), sub = quoted(subpath_);
    const std::string attributeText = consoleText(attributes);  // quotes its texts already
    Console::writeLine(prefix + " filename=" + quoted(getFileName()) + " />");
    // Named with its class on purpose: a plain call would be dispatched back to this override and
    // never end.
    FileBase::dumpout();
    Console::writeLine(prefix + " uid=" + std::to_string(uid) + " parent=" + parentText + " rootpath=" + root +
                       " subpath=" + sub + " exists=" + consoleFlag(exists) + " isDirectory=" + consoleFlag(isDirectory) +
                       " isWritable=" + consoleFlag(isWritable) + " isReadeble=" + consoleFlag(isReadeble) +
                       " isExecutable=" + consoleFlag(isExecutable) + " isDeleteble=" + consoleFlag(isDeleteble) +
                       " attributes='" + attributeText + "' />");
    // Each value as the line shows it: a name quoted, anything else in plain quotes.
    const auto plain = [](const std::string& text) { return "'" + text + "'"; };
    // The same values as in the line above, one line each. Every `value` already carries its
    // quotes, so the loop adds none.
    const struct {
        const char* label;
        const char* type;
        std::string value;
    } fields[] = {
        {"uid", "Int64", plain(std::to_string(uid))},
        {"parent", "File?", parentText},
        {"rootpath", "String", root},
        {"subpath", "String", sub},
        {"exists", "Bool", plain(consoleFlag(exists))},
        {"isDirectory", "Bool", plain(consoleFlag(isDirectory))},
        {"isWritable", "Bool", plain(consoleFlag(isWritable))},
        {"isReadeble", "Bool", plain(consoleFlag(isReadeble))},
        {"isExecutable", "Bool", plain(consoleFlag(isExecutable))},
        {"isDeleteble", "Bool", plain(consoleFlag(isDeleteble))},
        {"attributes", "[FileAttributeKey : Any]", plain(attributeText)},
    };
    for (const auto& field : fields)
        Console::writeLine(prefix + " label='" + field.label + "' type='" + field.type + "' value=" + field.value + " />");
}
