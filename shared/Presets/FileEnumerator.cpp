/*
 * Walks a folder and builds a FileTree from it. The root node comes first, then one node for each
 * item kept, which is given its parent before it joins the tree's file list; at the end the preset
 * files that the unit's list does not hold are taken out again. Stray and temporary files get no
 * node, and they are deleted only when the walk lies in the user's preset folder. Relative paths
 * come from the walk, while existence, access rights and attributes are asked of the file manager
 * for each item.
 */
#include "shared/Presets/FileEnumerator.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/DirectoryEnumerator.h"
#include "platform/foundation/StandardPaths.h"

#include "shared/Presets/ConsoleValueText.h"
#include "shared/Presets/PresetName.h"
#include "shared/Presets/PresetTwins.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

using platform::Console;

namespace {

// Guards the shared pointer only; work done on the instance runs outside this lock.
std::mutex sharedMutex;
std::shared_ptr<FileEnumerator> sharedInstance;

// The status is that of the entry itself, so a link to a folder is not a real folder. An error
// reads as false instead of throwing.
bool isRealFolder(const std::filesystem::path& path) {
    std::error_code code;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, code));
}

bool isSymbolicLink(const std::filesystem::path& path) {
    std::error_code code;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, code));
}

bool isPresetFile(const File& node) {
    if (node.isDirectory) return false;
    std::string extension = std::filesystem::path(node.getFileName()).extension().string();
    // Lowered so that upper-case extensions count too, with the dot part of the comparison. The
    // lambda takes an unsigned char because `tolower` is undefined for negative values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == preset_name::extension;
}

// Of the preset files, only those the unit's list holds stay in the folder,
// below it too, by the list's one rule (preset_twins::listed): a file a load can
// read, a name a preset may have, of twins the one a load reaches. The others
// are told of.
void leaveOutUnlisted(Folder& folder) {
    // Only the direct children are judged together, so files in different folders are never
    // weighed against each other.
    std::vector<std::filesystem::path> presets;
    for (const auto& child : folder.children)
        if (isPresetFile(*child)) presets.push_back(child->getFilePath());
    const auto kept = preset_twins::listed(presets, [](const std::filesystem::path& file, const std::string& why) {
        Console::writeLine("FileEnumerator::enumerate() : WARNING: " + preset_twins::leftOutLine(file, why));
    });
    // A child stays when its own path text is among those given back, so the list must return
    // paths in the form it received them. Nodes that are not preset files pass untouched, folders
    // included, which lets the loop below reach them.
    std::erase_if(folder.children, [&kept](const std::shared_ptr<File>& child) {
        return isPresetFile(*child) && std::find(kept.begin(), kept.end(), child->getFilePath()) == kept.end();
    });
    for (const auto& child : folder.children)
        if (auto inner = std::dynamic_pointer_cast<Folder>(child)) leaveOutUnlisted(*inner);
}

// Purely a comparison of path parts, without the disk. Against "/a/User", "/a/User/x" gives "x"
// and is inside, while "/a/User2" gives "../User2" and is not. Equal paths give "." and count as
// inside.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

std::shared_ptr<FileEnumerator> FileEnumerator::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedInstance) sharedInstance = std::make_shared<FileEnumerator>();
    return sharedInstance;
}

// Passing null drops the current instance, and the next call of `shared` makes a new one. Holders
// of the old pointer keep it alive.
void FileEnumerator::setShared(std::shared_ptr<FileEnumerator> enumerator) {
    std::lock_guard lock(sharedMutex);
    sharedInstance = std::move(enumerator);
}

std::optional<platform::URL> FileEnumerator::userSetFolder() {
    auto documents = platform::StandardPaths::documentsDirectory();
    if (!documents) return std::nullopt;
    return *documents / "Presets" / "User";
}

FileEnumerator::FileEnumerator()
    : defaultFileManager(&platform::FileManager::defaultManager()),
      fileManager(std::make_unique<platform::FileManager>()),
      fileTree(std::make_shared<FileTree>()) {
    // Set on this object's own manager only; removals in `enumerate` go through
    // `defaultFileManager` instead.
    fileManager->delegate = this;
}

bool FileEnumerator::removesStrayFilesBelow(const platform::URL& folder) const {
    const auto userSet = userSetFolder();
    if (!userSet) return false;
    std::error_code code;
    // Both folders are resolved the same way, so a route through links or ".." still compares
    // equal, and a part that does not exist yet is no error. If either cannot be resolved the
    // answer is false, and nothing is deleted.
    const auto walked = std::filesystem::weakly_canonical(folder, code);
    if (code) return false;
    const auto user = std::filesystem::weakly_canonical(*userSet, code);
    return !code && (walked == user || isInside(walked, user));
}

bool FileEnumerator::enumerate(const std::string& requested) {
    const std::string path = fileManager->resolved(requested).string();
    // Kept to go back to if the walk cannot start. After a successful call the manager stays in
    // the walked folder.
    const platform::URL previousDirectory = fileManager->currentDirectoryPath();
    if (!fileManager->changeCurrentDirectoryPath(path)) {
        Console::writeLine("Error: Could not set current path " + Console::quoted(requested, '\'') +
                           " for the file manager.");
        return false;
    }
    auto root = createRootNode(path);
    std::string error;
    auto walk = root ? fileManager->enumerator(path, &error) : nullptr;
    if (!walk) {
        // Without a root node the walk was never tried and `createRootNode` has already printed
        // its reason, so `error` is empty then.
        if (root) Console::writeLine(error);
        fileManager->changeCurrentDirectoryPath(previousDirectory);
        return false;
    }

    // The tree is touched only once the walk is open, so a failed call leaves the previous root in
    // place.
    fileTree->basePath = fileManager->currentDirectoryPath().string();
    root->attributes = walk->directoryAttributes();
    fileTree->root = root;
    const bool removeStrayFiles = removesStrayFilesBelow(path);

    while (auto relative = walk->nextObject()) {
        const std::filesystem::path full = path + "/" + *relative;
        const std::string name = full.filename().string();
        // Name and kind must both fit: a real folder called ".DS_Store" and a plain file called
        // "__MACOSX" are kept as ordinary items.
        const bool stray = (name == ".DS_Store" && !isRealFolder(full)) || (name == "__MACOSX" && isRealFolder(full));
        if (stray) {
            // Comes before the removal and is needed without it too: otherwise the walk would go
            // on into the folder and make nodes for its contents.
            walk->skipDescendants();
            if (removeStrayFiles && !defaultFileManager->removeItem(full, &error)) Console::writeLine(error);
            continue;
        }
        // A save's temporary file is no preset of its own; one whose writer died
        // while it wrote is left over for good.
        if (const auto temporary = platform::FileManager::temporaryFile(name);
            temporary != platform::FileManager::TemporaryFile::none && !isRealFolder(full)) {
            // Only a left-over file is deleted; another temporary file may still be in use by its
            // writer, so it stays on disk and merely gets no node.
            if (removeStrayFiles && temporary == platform::FileManager::TemporaryFile::leftOver &&
                !defaultFileManager->removeItem(full, &error))
                Console::writeLine(error);
            continue;
        }
        createChildNode(*relative, path);
        const auto& node = fileTree->filelist.back();
        // The walk counts from 1 where `_indent` counts from 0: for "A/B/c" the subpath gives 2
        // and the walk is expected to say 3. When they differ, the walk's figure is the one kept.
        const std::int64_t level = walk->level() - 1;
        if (node->_indent != level) {
            Console::writeLine("WARNUNG: Die Verschachtelungstiefe unterscheidet sich! ( indent: " +
                               std::to_string(node->_indent) + " / level: " + std::to_string(level) + " )");
        }
        node->_indent = level;
    }
    // The walk gives nothing but relative paths and its end: no object of an
    // unknown type to warn of.
    leaveOutUnlisted(*root);
    fileTree->clearList();
    return true;
}

// Gives null, with the reason printed, when the path is no folder or its attributes cannot be
// read. The subpath stays empty, which marks the node as the walked folder.
std::shared_ptr<Folder> FileEnumerator::createRootNode(const std::string& path) {
    bool isDirectory = false;
    const bool exists = fileManager->fileExists(path, &isDirectory);
    if (!isDirectory) {
        Console::writeLine("Root muss ein Ordner sein.");
        return nullptr;
    }
    auto root = std::make_shared<Folder>();
    root->_indent = 0;
    root->_expanded = true;
    root->rootpath = path;
    root->exists = exists;
    root->isDirectory = isDirectory;
    root->isReadeble = fileManager->isReadableFile(path);
    root->isWritable = fileManager->isWritableFile(path);
    root->isExecutable = fileManager->isExecutableFile(path);
    root->isDeleteble = fileManager->isDeletableFile(path);
    std::string error;
    auto attributes = fileManager->attributesOfItem(path, &error);
    if (!attributes) {
        Console::writeLine(error);
        return nullptr;
    }
    root->attributes = std::move(*attributes);
    // Reads the attributes just stored, so it must follow them.
    root->uid = root->getSystemFileNumber();
    return root;
}

void FileEnumerator::createChildNode(const std::string& subpath, const std::string& path) {
    const std::string full = path + "/" + subpath;
    bool isDirectory = false;
    const bool exists = fileManager->fileExists(full, &isDirectory);
    // A link is shown as an item of its own, never as the folder it may lead to.
    if (isSymbolicLink(full)) isDirectory = false;
    std::shared_ptr<File> node = isDirectory ? std::make_shared<Folder>() : std::make_shared<File>();
    node->exists = exists;
    node->isDirectory = isDirectory;
    node->rootpath = path;
    // Sets the depth as well, so `findParent` receives a node whose path and depth are complete
    // and which is not yet in the file list itself.
    node->setSubpath(subpath);
    fileTree->findParent(node);
    node->isReadeble = fileManager->isReadableFile(full);
    node->isWritable = fileManager->isWritableFile(full);
    node->isExecutable = fileManager->isExecutableFile(full);
    node->isDeleteble = fileManager->isDeletableFile(full);
    std::string error;
    // Unlike at the root, a failure here does not stop the walk: the item keeps its place with
    // empty attributes, and its `uid` becomes -1.
    if (auto attributes = fileManager->attributesOfItem(full, &error)) {
        node->attributes = std::move(*attributes);
    } else {
        Console::writeLine(error);
    }
    node->uid = node->getSystemFileNumber();
    fileTree->filelist.push_back(std::move(node));
}

// The manager's delegate questions are answered with yes throughout: copying, moving, linking and
// removing are not held back here.
bool FileEnumerator::shouldCopyItem(const platform::FileManager&, const platform::URL&, const platform::URL&) {
    return true;
}
bool FileEnumerator::shouldMoveItem(const platform::FileManager&, const platform::URL&, const platform::URL&) {
    return true;
}
bool FileEnumerator::shouldLinkItem(const platform::FileManager&, const platform::URL&, const platform::URL&) {
    return true;
}
bool FileEnumerator::shouldRemoveItem(const platform::FileManager&, const platform::URL&) { return true; }
