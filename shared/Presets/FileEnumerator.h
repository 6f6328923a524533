#pragma once

#include "shared/Presets/FileTree.h"

#include "platform/foundation/FileManager.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Reads a folder with everything below it into the folder tree the preset
// browser shows. Every query of a walk goes through the enumerator's own file
// manager, whose current directory is the walked folder afterwards; the
// process's current directory is never touched.
//
// Stray archive and desktop files (a file named exactly ".DS_Store", a folder
// named exactly "__MACOSX") get no node. They are removed from disk only when
// the walk is inside the user preset folder; anywhere else they stay. So is a
// save's temporary file, which gets no node either: there only one whose writer
// died while it wrote is removed. Links are listed, never followed.
class FileEnumerator : public platform::FileManagerDelegate {
public:
    static std::shared_ptr<FileEnumerator> shared();
    static void setShared(std::shared_ptr<FileEnumerator> enumerator);

    // The folder of the user's own presets: documents + "Presets/User".
    static std::optional<platform::URL> userSetFolder();

    FileEnumerator();
    FileEnumerator(const FileEnumerator&) = delete;
    FileEnumerator& operator=(const FileEnumerator&) = delete;

    const platform::FileManager* defaultFileManager;
    std::unique_ptr<platform::FileManager> fileManager;
    std::shared_ptr<FileTree> fileTree;

    // Replaces the tree's root with the folder at `path` and everything below
    // it; the row list is empty afterwards. False, with a printed line and the
    // tree as it was, when the folder cannot be walked.
    virtual bool enumerate(const std::string& path);
    // The walked folder's node; nothing (after a printed line) when it is no
    // readable folder.
    virtual std::shared_ptr<Folder> createRootNode(const std::string& path);
    // Makes the node for one entry, hangs it into the tree and appends it to the list.
    virtual void createChildNode(const std::string& subpath, const std::string& path);

    // Copy, move, link and removal through `fileManager` are always allowed.
    bool shouldCopyItem(const platform::FileManager&, const platform::URL&, const platform::URL&) override;
    bool shouldMoveItem(const platform::FileManager&, const platform::URL&, const platform::URL&) override;
    bool shouldLinkItem(const platform::FileManager&, const platform::URL&, const platform::URL&) override;
    bool shouldRemoveItem(const platform::FileManager&, const platform::URL&) override;

    // Diagnostics, printed straight to the console on the calling thread.
    void testFileManager();
    void examineFile(const std::string& name, const std::string& path);
    // Fetches the URL one second later and stores a successful, non-empty answer
    // as "download.zip" in the app group's container; prints its progress. Any
    // other answer leaves the file stored before as it was.
    void downloadFile(const std::string& url);
    // At least two characters: 7 gives "07"; negative numbers their plain text.
    static std::string formatNumber(std::int64_t number);

    static constexpr std::size_t maximumDownloadSize = std::size_t{64} << 20;
    static constexpr double downloadDelay = 1.0;

private:
    bool removesStrayFilesBelow(const platform::URL& folder) const;
};
