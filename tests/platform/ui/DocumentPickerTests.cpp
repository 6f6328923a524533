/*
 * Presents document pickers on a host controller and answers their Qt file dialogs from code, once
 * by accepting a file and once by rejecting. One delegate records both outcomes, so its count of
 * cancels runs over the two pickers. The first must deliver a copy under the same file name and
 * leave the original in place; the second must report a cancel. In both cases the host ends with
 * nothing presented.
 */
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIDocumentPickerViewController.h"
#include "tests/support/QtApplication.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QFileDialog>

#include <fstream>

using namespace platform;

namespace {

struct PickerLog : UIDocumentPickerDelegate {
    std::vector<std::filesystem::path> picked;
    int cancels = 0;
    void documentPickerDidPickDocumentsAtURLs(UIDocumentPickerViewController&, const std::vector<std::filesystem::path>& urls) override {
        picked = urls;
    }
    void documentPickerWasCancelled(UIDocumentPickerViewController&) override { ++cancels; }
};

} // namespace

TEST(DocumentPicker, DeliversCopiesOrTheCancel) {
    test_support::qtApplication();
    RunLoop::main().bindToCurrentThread();
    test_support::TemporaryFolder folder;
    const auto original = folder / "Deep.aupreset";
    std::ofstream(original) << "preset";
    auto host = std::make_shared<UIViewController>();
    host->view()->setFrame({0, 0, 400, 300});

    PickerLog log;
    auto picker = UIDocumentPickerViewController::forOpeningContentTypes({UTType::data}, true);
    picker->delegate = &log;
    picker->allowsMultipleSelection = true;
    picker->directoryURL = folder.path();
    host->present(picker, true);
    ASSERT_NE(picker->fileDialog(), nullptr);
    EXPECT_EQ(picker->fileDialog()->fileMode(), QFileDialog::ExistingFiles);
    picker->fileDialog()->selectFile(QString::fromStdString(original.string()));
    // QFileDialog makes accept() protected while QDialog has it public, and the call is virtual,
    // so the cast still reaches the file dialog's own version.
    static_cast<QDialog*>(picker->fileDialog())->accept();  // as the Open button does
    ASSERT_EQ(log.picked.size(), 1u);
    EXPECT_NE(log.picked[0], original);
    EXPECT_EQ(log.picked[0].filename(), "Deep.aupreset");
    std::string copied;
    std::ifstream(log.picked[0]) >> copied;
    EXPECT_EQ(copied, "preset");
    EXPECT_TRUE(std::filesystem::exists(original));
    EXPECT_EQ(host->presentedViewController(), nullptr);
    std::filesystem::remove_all(log.picked[0].parent_path());

    auto second = UIDocumentPickerViewController::forOpeningContentTypes({UTType::folder}, false);
    second->delegate = &log;
    host->present(second, true);
    ASSERT_NE(second->fileDialog(), nullptr);
    EXPECT_EQ(second->fileDialog()->fileMode(), QFileDialog::Directory);
    second->fileDialog()->reject();
    // A total of one also shows that the first picker, which delivered a file, reported no cancel.
    EXPECT_EQ(log.cancels, 1);
    EXPECT_EQ(host->presentedViewController(), nullptr);
    RunLoop::main().drain();
}
