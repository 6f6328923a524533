/*
 * Extends the file node's operations to a whole branch by recursion. Each method deals with the
 * folder itself before its children, so rows and printed output come in pre-order.
 */
#include "shared/Presets/Folder.h"

#include "platform/foundation/Console.h"

void Folder::makeExpandedList(List& list) {
    // Needs the folder to be owned by a shared_ptr already. A closed folder still gets its own
    // row, but hides everything beneath it, open subfolders included.
    list.push_back(shared_from_this());
    if (!_expanded) return;
    for (const auto& child : children) child->makeExpandedList(list);
}

void Folder::setExpanded(bool value) {
    File::setExpanded(value);
    for (const auto& child : children) child->setExpanded(value);
}

void Folder::findFileWithUID(const std::string& uid, std::shared_ptr<File>& found) {
    // The found pointer is both the result and the stop signal, so callers pass it in empty.
    File::findFileWithUID(uid, found);
    if (found) return;
    for (const auto& child : children) {
        child->findFileWithUID(uid, found);
        if (found) return;
    }
}

void Folder::xml(std::string& result, std::int64_t indent) const {
    result += "\n" + tabs(indent);
    // The opening quote is closed by the next append.
    result += indent == 0 ? "<folder path='" + rootpath : "<folder subpath='" + subpath();
    result += std::string("' expanded='") + (_expanded ? "true" : "false") + "' created='" +
              getCreationDateFormatted() + "' modified='" + getModifiedDateFormatted() + "' depth='" +
              std::to_string(_indent) + "' >";
    for (const auto& child : children) child->xml(result, indent + 1);
    result += "\n" + tabs(indent) + "</folder>";
}

void Folder::dumpout() const {
    File::dumpout();
    platform::Console::writeLine(tabs(_indent) + "<item id=" + std::to_string(_id) +
                                 " label='children' type='[File]' />");
    for (const auto& child : children) child->dumpout();
}
