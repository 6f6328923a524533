#pragma once

#include "shared/Presets/File.h"

// A directory below (or at) the walked folder; owns its child nodes in the
// order the tree attached them.
class Folder : public File {
public:
    List children;

    void makeExpandedList(List& list) override;
    void setExpanded(bool value) override;
    void findFileWithUID(const std::string& uid, std::shared_ptr<File>& found) override;
    void xml(std::string& result, std::int64_t indent = 0) const override;
    void dumpout() const override;
};
