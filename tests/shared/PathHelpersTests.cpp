/*
 * Checks ensureDirectoryExists and getPaths on temporary folders, by their results and by the
 * lines they print. Those lines wait on the main RunLoop, so a test opens a capture, makes its
 * calls, drains the loop and then reads the lines. getPaths also records the folders in global
 * URLs, which are compared with the temporary ones.
 */
#include "shared/Common/PathHelpers.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"

#include "tests/support/QuotedNames.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <string>

using platform::RunLoop;
using platform::ScopedConsoleCapture;
using platform::URL;

TEST(PathHelpers, EnsureDirectoryExists) {
    test_support::TemporaryFolder folder;
    // The folder gets a file inside it and a plain file beside it, so that the end of the test can
    // tell whether either was replaced.
    std::filesystem::create_directory(folder / "existing");
    test_support::writeText(folder / "existing/keep", "kept");
    test_support::writeText(folder / "file", "file");
    const struct {
        const char* path;
        bool result;
        const char* reason;  // the platform's reason in the error line
    } cases[] = {
        {"existing", true, nullptr},
        {"one/two/three", true, nullptr},
        {"file", false, "File exists"},
        {"file/below", false, "Not a directory"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        ScopedConsoleCapture capture;
        const URL path = folder / test.path;
        EXPECT_EQ(ensureDirectoryExists(path), test.result);
        // Drained for the successful cases too: without this an empty capture would only mean that
        // a line had not been printed yet.
        RunLoop::main().drain();
        if (test.result) {
            EXPECT_TRUE(std::filesystem::is_directory(path));
            EXPECT_TRUE(capture.output().empty()) << capture.output();
            continue;
        }
        // Has to stop the test on failure, because the checks below index the first line.
        ASSERT_EQ(capture.lines().size(), 1u);
        const std::string prefix = "ensureDirectoryExists() : ERROR: Creating required directory '" + path.string() + "' failed: ";
        EXPECT_TRUE(capture.lines()[0].starts_with(prefix)) << capture.lines()[0];
        EXPECT_NE(capture.lines()[0].find(test.reason), std::string::npos) << capture.lines()[0];
    }
    // Asking for a folder that exists must leave its contents alone, and a failed attempt must not
    // replace the file in its way.
    EXPECT_EQ(test_support::readText(folder / "existing/keep"), "kept");
    EXPECT_EQ(test_support::readText(folder / "file"), "file");
}

TEST(PathHelpers, GetPathsRecordsAndPrintsTheStandardFolders) {
    test_support::StandardFoldersInTemporaryFolder folders;
    ScopedConsoleCapture capture;
    // The second call has to record and print the folders again, not skip them as known, which is
    // why four lines are expected below.
    for (int call = 0; call < 2; ++call) {
        getPaths();
        EXPECT_EQ(documentsURL, folders.folder() / "Documents");
        EXPECT_EQ(resourcesURL, folders.folder() / "Resources");
    }
    EXPECT_TRUE(capture.output().empty());  // printed on the main queue
    RunLoop::main().drain();
    const std::string documents = "AudioUnitViewController::getPaths() : Audio Unit's documents path is: '" +
                                  (folders.folder() / "Documents").string() + "'";
    const std::string resources = "AudioUnitViewController::getPaths() : Audio Unit's resources path is: '" +
                                  (folders.folder() / "Resources").string() + "'";
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{documents, resources, documents, resources}));
    EXPECT_FALSE(sharedURLAudio);
    EXPECT_FALSE(sharedURLMIDI);
}

// The folders come from the environment: each line quotes its path once,
// escaped and bounded, whatever the path holds.
TEST(PathHelpers, GetPathsQuotesEachFolderOnceEscapedAndBounded) {
    test_support::StandardFoldersInTemporaryFolder folders;
    for (const auto& path : test_support::hostilePaths(folders.folder().path())) {
        SCOPED_TRACE(path.string().substr(0, 80));
        // Both variables get the same path, so one check serves the documents line and the
        // resources line alike.
        folders.environment().set("KOV_DOCUMENTS_DIR", path.string());
        folders.environment().set("KOV_RESOURCES_DIR", path.string());
        // A new capture for each path, drained before it ends, keeps the lines of one path from
        // being counted with the next.
        ScopedConsoleCapture capture;
        getPaths();
        RunLoop::main().drain();
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        for (const auto& line : lines) EXPECT_TRUE(test_support::quotesOnce(line, path.string()));
    }
}
