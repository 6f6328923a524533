/*
 * Shows a file dialog for as long as the controller is on screen and reports one answer to the
 * delegate. viewDidAppear creates the dialog and connects its signals, which lead to picked or
 * cancelled; each dismisses the controller and then calls the delegate. In copy mode the chosen
 * files are first copied to temporary folders, and the delegate gets the paths of the copies.
 */
#include "platform/ui/UIDocumentPickerViewController.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"

#include <QFileDialog>

#include <algorithm>
#include <cstdlib>

namespace platform {

std::shared_ptr<UIDocumentPickerViewController> UIDocumentPickerViewController::forOpeningContentTypes(std::vector<UTType> types,
                                                                                                      bool asCopy) {
    // The object has to belong to a shared_ptr, since the dialog's callbacks and the answers rely
    // on weak_from_this and shared_from_this.
    return std::shared_ptr<UIDocumentPickerViewController>(new UIDocumentPickerViewController(std::move(types), asCopy));
}

UIDocumentPickerViewController::UIDocumentPickerViewController(std::vector<UTType> types, bool asCopy)
    : types_(std::move(types)), asCopy_(asCopy) {}

// Covers a picker freed while its dialog still exists; deleting null does nothing.
UIDocumentPickerViewController::~UIDocumentPickerViewController() { delete dialog_.data(); }

void UIDocumentPickerViewController::viewDidAppear(bool) {
    // Appearing again with a dialog still present keeps that dialog and its answer state.
    if (dialog_) return;
    answered_ = false;
    auto* dialog = new QFileDialog(view());
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Folders are picked only when folder is asked for without data: {folder} gives directories,
    // {folder, data} gives files. Multiple selection applies to files alone.
    const bool folders = std::find(types_.begin(), types_.end(), UTType::folder) != types_.end()
        && std::find(types_.begin(), types_.end(), UTType::data) == types_.end();
    dialog->setFileMode(folders ? QFileDialog::Directory
                                : (allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile));
    if (folders) dialog->setOption(QFileDialog::ShowDirsOnly);
    if (directoryURL) dialog->setDirectory(QString::fromStdString(directoryURL->string()));
    // The callbacks hold the picker weakly, so an open dialog does not keep it alive.
    std::weak_ptr<UIDocumentPickerViewController> weak =
        std::static_pointer_cast<UIDocumentPickerViewController>(weak_from_this().lock());
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [weak](const QStringList& files) {
        if (auto self = weak.lock()) self->picked(files);
    });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [weak] {
        if (auto self = weak.lock()) self->cancelled();
    });
    dialog_ = dialog;
    dialog->open();
}

void UIDocumentPickerViewController::viewWillDisappear(bool) {
    if (dialog_) {
        // Disconnected first, so nothing emitted while hiding counts as an answer. Deletion is
        // deferred because this may run inside one of the dialog's own signals.
        dialog_->disconnect();
        dialog_->deleteLater();
        dialog_->hide();
    }
}

std::optional<std::filesystem::path> UIDocumentPickerViewController::copyOf(const std::filesystem::path& original) {
    // mkdtemp writes the real name over the X's, so the string must be writable. A new folder for
    // each file keeps its name and lets two files of the same name coexist.
    std::string folder = (std::filesystem::temp_directory_path() / "kov-picked-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return std::nullopt;
    const auto copy = std::filesystem::path(folder) / original.filename();
    std::string error;
    if (!FileManager::defaultManager().copyItem(original, copy, &error)) {
        Console::writeLine("UIDocumentPickerViewController: ERROR: " + error);
        return std::nullopt;
    }
    return copy;
}

void UIDocumentPickerViewController::picked(const QStringList& files) {
    // The first answer wins until the picker appears again.
    if (answered_) return;
    answered_ = true;
    std::vector<std::filesystem::path> urls;
    for (const QString& file : files) {
        const std::filesystem::path path = file.toStdString();
        if (!asCopy_) {
            urls.push_back(path);
        } else if (auto copy = copyOf(path)) {
            urls.push_back(*copy);
        }
    }
    auto self = shared_from_this();
    dismiss(true);
    if (delegate != nullptr) delegate->documentPickerDidPickDocumentsAtURLs(*this, urls);
}

void UIDocumentPickerViewController::cancelled() {
    if (answered_) return;
    answered_ = true;
    auto self = shared_from_this();
    dismiss(true);
    if (delegate != nullptr) delegate->documentPickerWasCancelled(*this);
}

} // namespace platform
