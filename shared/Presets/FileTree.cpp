/*
 * Keeps a tree of shared nodes beside a flat list, and derives the list's rows from the _expanded
 * flags stored in the nodes. Attaching a node searches the list for its folder, so a folder has to
 * be listed before the nodes it contains. The expand methods later close the folders, empty the
 * list, open what was asked for and fill the list again. A flag changed after that reaches the
 * list at its next rebuild.
 */
#include "shared/Presets/FileTree.h"

#include "platform/foundation/Console.h"

using platform::Console;

void FileTree::findParent(const std::shared_ptr<File>& node) {
    if (!root) return;
    // The root has no parent, and that is what ends the upward loop in makeExpandedPath.
    root->parent.reset();
    const auto attach = [&node](const std::shared_ptr<Folder>& folder) {
        node->parent = folder;
        folder->children.push_back(node);
    };
    const std::string parentPath = node->getParentPath();
    if (node->_indent <= 0 || parentPath.empty()) return attach(root);
    if (filelist.empty()) return;
    for (auto entry = filelist.rbegin(); entry != filelist.rend(); ++entry) {
        if (!(*entry)->isDirectory || (*entry)->subpath() != parentPath) continue;
        if (auto folder = std::dynamic_pointer_cast<Folder>(*entry)) return attach(folder);
    }
    attach(root);
}

// Swapping with a temporary gives up the list's storage as well as its references to the nodes.
void FileTree::clearList() { File::List().swap(filelist); }

void FileTree::makeExpandedList() {
    filelist.clear();
    if (!root) return;
    // The root's own _expanded flag is not consulted, so its children are listed even while it is
    // closed.
    for (const auto& child : root->children) child->makeExpandedList(filelist);
}

void FileTree::setExpanded(bool value) {
    if (!root) return;
    for (const auto& child : root->children) child->setExpanded(value);
}

void FileTree::dumpout() const {
    for (const auto& entry : filelist) entry->dumpout();
}

void FileTree::dumpoutRoot() const {
    if (root) root->dumpout();
}

std::string FileTree::xml() const {
    std::string result;
    if (root) root->xml(result, 0);
    return result;
}

std::string FileTree::list() const {
    std::string result = "\n<!-- file list -->\n<files basepath='" + basePath + "'>";
    for (const auto& entry : filelist) {
        result += "\n\t";
        entry->list(result);
    }
    return result + "\n</files>";
}

std::shared_ptr<File> FileTree::findFileWithUID(const std::string& uid) const {
    if (uid == rootContainerIdentifier) {
        Console::writeLine("FileTree: The file (root) was found :  " + uid);
        return root;
    }
    if (!root) return nullptr;
    std::shared_ptr<File> found;
    for (const auto& child : root->children) {
        child->findFileWithUID(uid, found);
        if (found) break;
    }
    return found;
}

std::shared_ptr<File> FileTree::expandFound(const std::string& identifier) {
    const auto node = findFileWithUID(identifier);
    if (!node) {
        Console::writeLine("Warning: The file was not found.");
        return nullptr;
    }
    if (!std::dynamic_pointer_cast<Folder>(node)) {
        node->_expanded = false;
        Console::writeLine("Warning: The file cannot become expanded.");
        return nullptr;
    }
    node->_expanded = true;
    // Appends the folder and then its children, so callers empty the list first. They have also
    // closed the folders below the root, so a subfolder adds its own row and nothing beneath it.
    node->makeExpandedList(filelist);
    return node;
}

void FileTree::makeExpandedPage(const std::string& identifier) {
    if (!root) return;
    setExpanded(false);
    filelist.clear();
    if (identifier == rootContainerIdentifier) {
        root->_expanded = true;
        makeExpandedList();
        Console::writeLine("FileTree: Root node was expanded.");
        return;
    }
    expandFound(identifier);
}

void FileTree::makeExpandedPath(const std::string& identifier) {
    setExpanded(false);
    filelist.clear();
    if (identifier == rootContainerIdentifier || identifier == workingSetIdentifier) {
        if (!root) return;
        root->_expanded = true;
        makeExpandedList();
        Console::writeLine("FileTree: (" + identifier + ") Root node was expanded.");
        return;
    }
    const auto folder = expandFound(identifier);
    if (!folder) return;
    // The list is already filled here and keeps just the folder and its children; the opened
    // ancestors take effect when makeExpandedList next runs.
    for (auto node = folder->parent.lock(); node; node = node->parent.lock()) {
        node->_expanded = true;
    }
}
