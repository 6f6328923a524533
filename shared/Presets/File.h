#pragma once

#include "shared/Presets/FileBase.h"

#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One item below a walked folder: where it lies, what the file manager said of
// it, and the texts made from that. Made by the folder enumerator, hung into
// the tree by FileTree; `parent` never owns.
class File : public FileBase, public std::enable_shared_from_this<File> {
public:
    using List = std::vector<std::shared_ptr<File>>;

    std::int64_t uid = -1;
    std::weak_ptr<File> parent;
    std::string rootpath;
    bool exists = false;
    bool isDirectory = false;
    bool isWritable = false;
    bool isReadeble = false;
    bool isExecutable = false;
    bool isDeleteble = false;
    platform::Value::Dictionary attributes;

    // Relative to `rootpath`, without leading or trailing "/"; empty for the walked
    // folder itself. Setting it recomputes the depth.
    const std::string& subpath() const { return subpath_; }
    void setSubpath(std::string subpath);

    // rootpath + "/" + subpath.
    virtual std::string getFilePath() const;
    virtual std::string getFileName() const;
    virtual std::string getFileExtension() const;
    virtual std::string getParentPath() const;
    virtual std::int64_t getSystemFileNumber() const;
    virtual std::string getSystemFileNumberFormatted() const;
    virtual platform::Date getModificationDate() const;
    virtual std::string getModifiedDateFormatted() const;
    virtual platform::Date getCreationDate() const;
    virtual std::string getCreationDateFormatted() const;
    virtual std::int64_t getFileSize() const;
    virtual std::string getFileSizeFormatted() const;

    virtual void setSubpathDepth();
    // Appends this node; a folder adds its children when open.
    virtual void makeExpandedList(List& list);
    // Folders take the value, anything else closes; a folder passes it on to its whole subtree.
    virtual void setExpanded(bool value);
    // Pre-order search by system file number as text; prints the node found.
    virtual void findFileWithUID(const std::string& uid, std::shared_ptr<File>& found);

    virtual void xml(std::string& result, std::int64_t indent = 0) const;
    virtual void list(std::string& result) const;
    void dumpout() const override;

    static constexpr const char* invalidAttribute = "(invalid attribute)";

protected:
    void printFound() const;

private:
    std::string subpath_;
};
