#pragma once

#include "shared/Presets/File.h"
#include "shared/Presets/Folder.h"

#include <memory>
#include <string>

// The model behind the preset browser's rows: the walked folder's node and one
// flat list that collects the nodes during a walk and afterwards holds the rows
// reachable through open folders, in pre-order.
class FileTree {
public:
    static constexpr const char* rootContainerIdentifier = "NSFileProviderRootContainerItemIdentifier";
    static constexpr const char* workingSetIdentifier = "NSFileProviderWorkingSetContainerItemIdentifier";

    std::string basePath;
    std::shared_ptr<Folder> root;
    File::List filelist;

    virtual ~FileTree() = default;

    // Hangs the node under its folder: the latest listed folder whose relative
    // path is the node's parent path, else the root.
    virtual void findParent(const std::shared_ptr<File>& node);
    virtual void clearList();
    // The rows: the root's children and, below open folders, theirs.
    virtual void makeExpandedList();
    // Opens or closes every folder below the root; the list is not rebuilt.
    virtual void setExpanded(bool value);
    virtual void dumpout() const;
    virtual void dumpoutRoot() const;
    virtual std::string xml() const;
    virtual std::string list() const;
    // By system file number as text, or the root by its identifier.
    virtual std::shared_ptr<File> findFileWithUID(const std::string& uid) const;
    // The rows: the folder with that number and its direct children.
    virtual void makeExpandedPage(const std::string& identifier);
    // As makeExpandedPage, and every folder above it opened.
    virtual void makeExpandedPath(const std::string& identifier);

private:
    // Opens the found folder and lists it with its children; nothing when no folder has that number.
    std::shared_ptr<File> expandFound(const std::string& identifier);
};
