/*
 * Checks FileManager's walks, queries and changes, and the texts made for byte counts and dates.
 * The file tests build real entries in temporary folders and compare the answers with what was
 * built or with what the system itself reports. Failing calls are checked too: they give an empty
 * or false result, and where an error string is passed it has to name the path or the reason. Some
 * tests change process-wide state, such as TZ or the XDG variables, through helpers scoped to the
 * test.
 */
#include "platform/foundation/ByteCountFormatter.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/DirectoryEnumerator.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/StandardPaths.h"

#include "tests/support/HostileFiles.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace platform;
using test_support::TemporaryFolder;
using test_support::writeText;

namespace {

// Reads the enumerator to its end. level() tells the depth of the entry returned last, so it is
// taken right after nextObject().
std::vector<std::pair<std::string, int>> walk(DirectoryEnumerator& enumerator) {
    std::vector<std::pair<std::string, int>> entries;
    while (auto next = enumerator.nextObject()) entries.emplace_back(*next, enumerator.level());
    return entries;
}

// Logs each question and gives the same answer to all of them, so a test can compare both the
// order of questions and the effect of a refusal.
struct RecordingDelegate final : FileManagerDelegate {
    bool answer = true;
    std::vector<std::string> asked;
    bool shouldCopyItem(const FileManager&, const URL&, const URL&) override { return note("copy"); }
    bool shouldMoveItem(const FileManager&, const URL&, const URL&) override { return note("move"); }
    bool shouldLinkItem(const FileManager&, const URL&, const URL&) override { return note("link"); }
    bool shouldRemoveItem(const FileManager&, const URL&) override { return note("remove"); }
    bool note(const char* what) {
        asked.emplace_back(what);
        return answer;
    }
};

} // namespace

TEST(FileManagerWalk, PreOrderWithLevelsHiddenEntriesAndLinksNotFollowed) {
    TemporaryFolder outside;
    // A walk that followed the link would list link/secret.txt at level 2.
    writeText(outside / "secret.txt", "x");
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "B/Sub");
    writeText(folder / "A.txt", "a");
    writeText(folder / "B/C.txt", "c");
    writeText(folder / "B/Sub/x.txt", "x");
    writeText(folder / ".hidden", "h");
    std::filesystem::create_directory_symlink(outside.path(), folder / "link");

    const FileManager& files = FileManager::defaultManager();
    auto enumerator = files.enumerator(folder.path());
    ASSERT_TRUE(enumerator);
    // A folder comes right before its content, and siblings go by byte value, so .hidden leads,
    // capitals follow and link is last.
    EXPECT_EQ(walk(*enumerator), (std::vector<std::pair<std::string, int>>{
                                     {".hidden", 1}, {"A.txt", 1}, {"B", 1}, {"B/C.txt", 2}, {"B/Sub", 2},
                                     {"B/Sub/x.txt", 3}, {"link", 1}}));
    EXPECT_EQ(enumerator->directoryAttributes().at(NSFileType), Value("NSFileTypeDirectory"));
    EXPECT_FALSE(enumerator->nextObject());

    EXPECT_EQ(files.subpathsOfDirectory(folder / "B"), (std::vector<std::string>{"C.txt", "Sub", "Sub/x.txt"}));
    EXPECT_EQ(files.contentsOfDirectoryNames(folder.path()),
              (std::vector<std::string>{".hidden", "A.txt", "B", "link"}));
    std::string error;
    EXPECT_FALSE(files.enumerator(folder / "missing", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    EXPECT_FALSE(files.subpathsOfDirectory(folder / "A.txt"));
}

TEST(FileManagerWalk, SurvivesRemovalAndSkipsWhatItIsTold) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "gone/deep");
    std::filesystem::create_directories(folder / "kept/inner");
    writeText(folder / "kept/inner/file", "x");
    writeText(folder / "z", "z");
    auto enumerator = FileManager::defaultManager().enumerator(folder.path());
    std::vector<std::string> seen;
    while (auto next = enumerator->nextObject()) {
        seen.push_back(*next);
        // The folder goes after it was returned and before the walk enters it; the walk has to
        // carry on with kept.
        if (*next == "gone") std::filesystem::remove_all(folder / "gone");
        // Applies to the entry just returned, so kept/inner/file stays out while the walk goes on
        // to z.
        if (*next == "kept/inner") enumerator->skipDescendants();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"gone", "kept", "kept/inner", "z"}));
}

TEST(FileManagerQueries, AttributesAccessAndDeletion) {
    TemporaryFolder folder;
    writeText(folder / "file", "12345");
    std::filesystem::create_symlink("file", folder / "link");
    const FileManager& files = FileManager::defaultManager();

    const auto attributes = files.attributesOfItem(folder / "file");
    ASSERT_TRUE(attributes);
    struct stat info {};
    ASSERT_EQ(::stat((folder / "file").c_str(), &info), 0);
    EXPECT_EQ(attributes->at(NSFileSize), Value(5));
    EXPECT_EQ(attributes->at(NSFileSystemFileNumber), Value(static_cast<std::int64_t>(info.st_ino)));
    EXPECT_EQ(attributes->at(NSFileType), Value("NSFileTypeRegular"));
    // The comparison is exact, so seconds and nanoseconds must be joined with the same arithmetic
    // on both sides to round alike.
    EXPECT_EQ(attributes->at(NSFileModificationDate).date()->unixTime(), static_cast<double>(info.st_mtim.tv_sec) +
                                                                             info.st_mtim.tv_nsec * 1e-9);
    EXPECT_LE(attributes->at(NSFileCreationDate).date(), attributes->at(NSFileModificationDate).date());
    // A link has attributes of its own.
    EXPECT_EQ(files.attributesOfItem(folder / "link")->at(NSFileType), Value("NSFileTypeSymbolicLink"));
    std::string error;
    EXPECT_FALSE(files.attributesOfItem(folder / "missing", &error));
    EXPECT_NE(error.find("No such file"), std::string::npos);

    ::chmod((folder / "file").c_str(), 0500);
    EXPECT_TRUE(files.isReadableFile(folder / "file"));
    EXPECT_TRUE(files.isExecutableFile(folder / "file"));
    // Removing a file needs write permission on its folder, not on the file, so mode 0500 on the
    // file does not matter.
    EXPECT_TRUE(files.isDeletableFile(folder / "file"));
    EXPECT_FALSE(files.isDeletableFile(folder / "missing"));
    EXPECT_FALSE(files.isReadableFile(folder / "missing"));
    // Root passes permission checks whatever the mode bits say, so these answers hold only for
    // other users. The folder gets its write bit back at the end, without which its content could
    // not be removed.
    if (::geteuid() != 0) {
        EXPECT_FALSE(files.isWritableFile(folder / "file"));
        ::chmod(folder.path().c_str(), 0500);
        EXPECT_FALSE(files.isDeletableFile(folder / "file"));
        ::chmod(folder.path().c_str(), 0700);
    }
}

TEST(FileManagerQueries, CurrentDirectoryBelongsToTheManager) {
    TemporaryFolder folder;
    std::filesystem::create_directory(folder / "sub");
    writeText(folder / "sub/file", "x");
    const auto processDirectory = std::filesystem::current_path();

    FileManager files;
    EXPECT_EQ(files.currentDirectoryPath(), processDirectory);
    EXPECT_FALSE(files.changeCurrentDirectoryPath(folder / "missing"));
    EXPECT_FALSE(files.changeCurrentDirectoryPath(folder / "sub/file"));
    ASSERT_TRUE(files.changeCurrentDirectoryPath(folder.path()));
    // A relative path starts at the manager's directory, not the process's: after the call above,
    // sub means folder/sub.
    ASSERT_TRUE(files.changeCurrentDirectoryPath("sub"));
    EXPECT_EQ(files.currentDirectoryPath(), std::filesystem::canonical(folder / "sub"));
    EXPECT_TRUE(files.fileExists("file"));
    EXPECT_EQ(files.readText("file"), "x");
    EXPECT_EQ(std::filesystem::current_path(), processDirectory);
    EXPECT_FALSE(FileManager::defaultManager().fileExists("file"));
}

TEST(FileManagerQueries, DelegateIsAskedBeforeEachChange) {
    TemporaryFolder folder;
    writeText(folder / "a", "a");
    FileManager files;
    RecordingDelegate delegate;
    files.delegate = &delegate;

    delegate.answer = false;
    // A refusal is no error: the call returns true and leaves the files as they were.
    EXPECT_TRUE(files.copyItem(folder / "a", folder / "b"));
    EXPECT_TRUE(files.removeItem(folder / "a"));
    EXPECT_TRUE(std::filesystem::exists(folder / "a"));
    EXPECT_FALSE(std::filesystem::exists(folder / "b"));

    delegate.answer = true;
    EXPECT_TRUE(files.copyItem(folder / "a", folder / "b"));
    EXPECT_TRUE(files.linkItem(folder / "a", folder / "c"));
    EXPECT_TRUE(files.moveItem(folder / "c", folder / "d"));
    EXPECT_TRUE(files.removeItem(folder / "d"));
    EXPECT_EQ(test_support::readText(folder / "b"), "a");
    EXPECT_FALSE(std::filesystem::exists(folder / "d"));
    EXPECT_EQ(delegate.asked, (std::vector<std::string>{"copy", "remove", "copy", "link", "move", "remove"}));
    // An error stops before the delegate is asked.
    EXPECT_FALSE(files.removeItem(folder / "missing"));
    EXPECT_EQ(delegate.asked.size(), 6u);
}

TEST(FileManagerQueries, TextIsDecodedByMarkThenUTF8ThenLatin1) {
    TemporaryFolder folder;
    // The literals are split before e and A because a hex escape takes in every hex digit that
    // follows, so \x9Fe would be one value. The UTF-16 text holds null bytes and needs its length
    // given: two for the mark and two for each of two characters make 6. In the latin1 case the
    // byte 0xFC cannot occur in UTF-8, which is what leads to the fallback.
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"utf8", "Gr\xC3\xBC\xC3\x9F" "e", "Grüße"},
        {"utf8 mark", "\xEF\xBB\xBFMark", "Mark"},
        {"utf16 mark", std::string("\xFF\xFE" "A\0\xFC\0", 6), "Aü"},
        {"latin1", "Gr\xFC\xDF" "e", "Grüße"},
        {"empty", "", ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        writeText(folder / "info.txt", entry.bytes);
        EXPECT_EQ(FileManager::defaultManager().readText(folder / "info.txt"), entry.text);
    }
    EXPECT_FALSE(FileManager::defaultManager().readText(folder / "missing"));
}

TEST(FileManagerQueries, SearchPathsExistOnlyForTheSystemsFolders) {
    test_support::StandardFoldersInTemporaryFolder folders;
    folders.environment().set("XDG_CACHE_HOME", (folders.folder() / "cache").string());
    const FileManager& files = FileManager::defaultManager();
    EXPECT_EQ(files.urls(SearchPathDirectory::documents), std::vector<URL>{folders.folder() / "Documents"});
    // Caches follow the variable set above. The application's folder name is added here and under
    // application support, but not under documents.
    EXPECT_EQ(files.urls(SearchPathDirectory::caches), std::vector<URL>{folders.folder() / "cache/kov-qz-flanger"});
    EXPECT_EQ(files.urls(SearchPathDirectory::applicationSupport),
              std::vector<URL>{folders.folder() / "home/.local/share/kov-qz-flanger"});
    EXPECT_TRUE(files.urls(SearchPathDirectory::desktop).empty());
    EXPECT_TRUE(files.urls(SearchPathDirectory::allLibraries).empty());
}

TEST(Formatters, ByteCountsInDecimalFileStyle) {
    // Units step by 1000. KB are shown whole, MB with up to one decimal, GB with up to two.
    // Rounding can carry into the next unit: 999'499 is 999.499 KB and gives 999 KB, while 999'500
    // would round to 1000 KB and becomes 1 MB. The magnitude of INT64_MIN does not fit an int64,
    // so its sign cannot simply be flipped.
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "Zero KB"},         {1, "1 byte"},          {2, "2 bytes"},        {999, "999 bytes"},
        {1000, "1 KB"},         {1499, "1 KB"},         {1500, "2 KB"},        {4096, "4 KB"},
        {999'499, "999 KB"},    {999'500, "1 MB"},      {1'000'000, "1 MB"},   {1'234'567, "1.2 MB"},
        {1'250'000'000, "1.25 GB"}, {3'000'000'000'000, "3 TB"}, {-1, "-1 byte"}, {-4096, "-4 KB"},
        {INT64_MIN, "-9.22 EB"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(ByteCountFormatter::fileString(entry.bytes), entry.text) << entry.bytes;
    }
}

TEST(Formatters, MediumDateAndTimeInTheLocalZone) {
    test_support::ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    ::tzset();
    const struct {
        double unixTime;
        const char* text;
    } cases[] = {
        {1736089445.0, "Jan 5, 2025, 3:04:05 PM"},  // 2025-01-05 15:04:05
        {1736035200.9, "Jan 5, 2025, 12:00:00 AM"},  // midnight, fraction dropped
        {1734091200.0, "Dec 13, 2024, 12:00:00 PM"},  // noon
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(DateFormatter::mediumDateTime(Date::fromUnixTime(entry.unixTime)), entry.text);
    }
    // Berlin is one hour ahead of UTC in January, so 15:04:05 becomes 4:04:05 PM. The C library
    // takes in a changed TZ with tzset.
    environment.set("TZ", "Europe/Berlin");
    ::tzset();
    EXPECT_EQ(DateFormatter::mediumDateTime(Date::fromUnixTime(1736089445.0)), "Jan 5, 2025, 4:04:05 PM");
    // Without this and the tzset after it the process would stay on Berlin time for the tests that
    // follow.
    environment.set("TZ", std::nullopt);
    ::tzset();
}

TEST(FileManagerQueries, HostileFilesAreRefusedAtOnceWithTheirReason) {
    TemporaryFolder folder;
    const FileManager& files = FileManager::defaultManager();
    for (const auto& hostile : test_support::hostileFiles()) {
        for (const FileKind kind : {FileKind::preset, FileKind::text, FileKind::document}) {
            SCOPED_TRACE(std::string(hostile.name) + " as " + fileKindName(kind));
            const URL path = folder / "hostile";
            hostile.make(path, maximumFileSize(kind));
            // Opening a FIFO to read can block until a writer comes. The watchdog has to stand
            // before the read, and if it fired the read had hung.
            test_support::FifoWatchdog watchdog(path);
            std::string error;
            const auto bytes = files.readBytes(path, kind, &error);
            EXPECT_FALSE(watchdog.fired());
            // An empty reason marks the case that is no error: the read succeeds with zero bytes,
            // which is not the same as no result.
            if (*hostile.reason == '\0') {
                EXPECT_EQ(bytes, std::vector<std::uint8_t>{});
            } else {
                EXPECT_FALSE(bytes);
                EXPECT_NE(error.find(path.string()), std::string::npos) << error;
                EXPECT_NE(error.find(hostile.reason), std::string::npos) << error;
            }
            std::filesystem::remove_all(path);
        }
    }
}

TEST(FileManagerQueries, ALibraryGetsTheCheckedFileBlockingAgain) {
    TemporaryFolder folder;
    writeText(folder / "small.txt", "small");
    std::string error;
    EXPECT_EQ(FileManager::defaultManager().readText(folder / "small.txt", FileKind::text, &error), "small");
    // A non-blocking open keeps a FIFO from hanging the check, but a library reading the
    // descriptor expects plain blocking reads, so the flag must be off when it is handed over. The
    // caller closes the descriptor.
    const int descriptor = FileManager::defaultManager().openForReading(folder / "small.txt", FileKind::text, &error);
    ASSERT_GE(descriptor, 0) << error;
    EXPECT_EQ(::fcntl(descriptor, F_GETFL) & O_NONBLOCK, 0);
    ::close(descriptor);
}
