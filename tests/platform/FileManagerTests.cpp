/*
 * Runs FileManager and StandardPaths against the real file system, in temporary folders. Expected
 * outcomes mostly sit in tables of cases, and results are checked both by what a call returns and
 * by what std::filesystem, stat or readText then find on disk. Refusals come back as text in an
 * error string, which is searched for the path and the system's reason. Steps within a test often
 * build on what earlier ones left in the folder or the environment, so their order matters. One
 * test runs a second thread against the writer, sharing two atomics with it.
 */
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StandardPaths.h"

#include "tests/support/QuotedNames.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using platform::FileManager;
using platform::StandardPaths;
using platform::URL;
using test_support::readText;
using test_support::TemporaryFolder;
using test_support::writeText;

namespace {

const FileManager& files() { return FileManager::defaultManager(); }

// The braces pick the iterator-range constructor, since string iterators do not convert to a byte.
// An empty text gives an empty vector, and no terminating zero is added.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

} // namespace

TEST(FileManager, ExistsTellsFoldersFromFiles) {
    TemporaryFolder folder;
    writeText(folder / "file", "x");
    // The link's target is never created, so the link itself is there but leads nowhere;
    // fileExists must answer for the target and say no.
    std::filesystem::create_symlink(folder / "nowhere", folder / "dangling");
    struct Case {
        const char* name;
        bool exists;
        bool isDirectory;
    };
    // The empty name stands for the temporary folder itself.
    const Case cases[] = {{"", true, true}, {"file", true, false}, {"missing", false, false}, {"dangling", false, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Starts as the opposite of what is expected, so the check below passes only if fileExists
        // writes the flag. For "missing" it starts true and must come back false, which shows the
        // flag is set even when nothing is found.
        bool isDirectory = !test.isDirectory;
        EXPECT_EQ(files().fileExists(folder / test.name, &isDirectory), test.exists);
        EXPECT_EQ(isDirectory, test.isDirectory);
    }
}

TEST(FileManager, CreateDirectory) {
    TemporaryFolder folder;
    writeText(folder / "file", "x");
    struct Case {
        const char* path;
        bool intermediates;
        bool succeeds;
        const char* reason;  // part of the error text on failure
    };
    // The cases share one folder and run in order: the first makes a/b/c, the second accepts it as
    // already there, and the third refuses the same folder because intermediates is false. "x/y"
    // fails because x does not exist and nothing here makes it.
    const Case cases[] = {
        {"a/b/c", true, true, ""},
        {"a/b/c", true, true, ""},  // already there
        {"a/b/c", false, false, "File exists"},
        {"x/y", false, false, "No such file or directory"},
        {"file", true, false, "File exists"},
        {"file/below", true, false, "Not a directory"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        std::string error;
        EXPECT_EQ(files().createDirectory(folder / test.path, test.intermediates, &error), test.succeeds);
        if (test.succeeds) {
            EXPECT_TRUE(std::filesystem::is_directory(folder / test.path));
        } else {
            // The error has to name the full path that was asked for as well as the system's
            // reason.
            EXPECT_NE(error.find((folder / test.path).string()), std::string::npos) << error;
            EXPECT_NE(error.find(test.reason), std::string::npos) << error;
        }
    }
    // Two refused cases ran into this plain file, one at its path and one below it; neither may
    // have replaced or emptied it.
    EXPECT_EQ(readText(folder / "file"), "x");
}

TEST(FileManager, ListsFoldersSortedWithHiddenEntries) {
    TemporaryFolder folder;
    for (const char* name : {"b", ".hidden", "a"}) writeText(folder / name, name);
    std::filesystem::create_directory(folder / "c");
    const auto entries = files().contentsOfDirectory(folder.path());
    // Stops here when the listing fails, as the next line dereferences it.
    ASSERT_TRUE(entries);
    // Entries come back as full paths, not bare names. The hidden one is first because '.' (0x2E)
    // sorts below the letters, and the subfolder is sorted among the files.
    EXPECT_EQ(*entries, (std::vector<URL>{folder / ".hidden", folder / "a", folder / "b", folder / "c"}));

    std::string error;
    EXPECT_FALSE(files().contentsOfDirectory(folder / "missing", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    // A plain file cannot be listed; the call fails instead of giving an empty list.
    EXPECT_FALSE(files().contentsOfDirectory(folder / "a", &error));
}

TEST(FileManager, RemoveMoveAndCopy) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "tree/sub");
    writeText(folder / "tree/sub/leaf", "leaf");
    writeText(folder / "other", "other");
    std::string error;

    ASSERT_TRUE(files().copyItem(folder / "tree", folder / "copy", &error)) << error;
    EXPECT_EQ(readText(folder / "copy/sub/leaf"), "leaf");
    // The refused copy must leave the existing file's contents alone, which the next line checks.
    EXPECT_FALSE(files().copyItem(folder / "tree", folder / "other", &error));  // destination exists
    EXPECT_EQ(readText(folder / "other"), "other");

    ASSERT_TRUE(files().moveItem(folder / "copy", folder / "moved", &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(folder / "copy"));
    EXPECT_EQ(readText(folder / "moved/sub/leaf"), "leaf");
    EXPECT_FALSE(files().moveItem(folder / "moved", folder / "other", &error));  // destination exists
    // Here the destination is free and it is the source that is missing.
    EXPECT_FALSE(files().moveItem(folder / "gone", folder / "new", &error));

    ASSERT_TRUE(files().removeItem(folder / "moved", &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(folder / "moved"));
    // Removing what is already gone counts as a failure, not as a silent success.
    EXPECT_FALSE(files().removeItem(folder / "moved", &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(FileManager, WritesReplaceAtomicallyAndKeepPermissionsAndLinks) {
    TemporaryFolder folder;
    const auto file = folder / "data.bin";
    std::string error;
    ASSERT_TRUE(files().writeBytes(file, bytes("first"), &error)) << error;
    ::chmod(file.c_str(), 0640);
    // The file now has mode 0640, which the second write must carry over to the new contents.
    ASSERT_TRUE(files().writeBytes(file, bytes("second"), &error)) << error;
    EXPECT_EQ(files().readBytes(file), bytes("second"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds, leaving only the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // A link at the path stays a link; the file behind it is replaced.
    std::filesystem::create_symlink(file, folder / "link");
    ASSERT_TRUE(files().writeBytes(folder / "link", bytes("third"), &error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link"));
    EXPECT_EQ(readText(file), "third");

    // Empty contents are a valid file.
    ASSERT_TRUE(files().writeBytes(file, {}, &error)) << error;
    // The comparison fails for an empty optional, so this tells a file read as zero bytes from a
    // failed read.
    EXPECT_EQ(files().readBytes(file), std::vector<std::uint8_t>{});

    EXPECT_FALSE(files().writeBytes(folder / "no folder/data.bin", bytes("x"), &error));
    EXPECT_FALSE(files().readBytes(folder / "missing", &error));
    EXPECT_FALSE(files().readBytes(folder.path(), &error));
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;

    const auto entries = files().contentsOfDirectory(folder.path());
    // The two are data.bin and the link. The count also shows that the refused write did not
    // create "no folder".
    EXPECT_EQ(entries->size(), 2u);  // no temporary files left behind
}

// The new file takes the old file's mode without following a link: a link
// planted at the path while the file is written never lends the new file its
// target's mode (set-user-ID and execute bits here). Another thread keeps
// replacing the file with such a link and with a plain file of mode 0600; no
// file at the path may ever carry an execute bit.
TEST(FileManager, AWriteNeverTakesTheModeOfALinkPlantedMeanwhile) {
    TemporaryFolder folder;
    const auto target = folder / "program";
    writeText(target, "#!/bin/sh\n");
    // Mode 04755 is set-user-ID plus rwxr-xr-x, bits that no other file in this folder should ever
    // show.
    ASSERT_EQ(::chmod(target.c_str(), 04755), 0);
    const auto file = folder / "state.plist";
    std::atomic<bool> done{false};
    // Atomic because both threads run the check and count into it.
    std::atomic<int> executable{0};
    // The file and the temporary files being written beside it.
    const auto check = [&] {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path(), ignored)) {
            struct stat info {};
            // lstat looks at the entry itself, so a planted link is dropped by S_ISREG and not
            // counted for its target's mode. An entry that vanished since it was listed makes
            // lstat fail and is skipped. The mask 07111 covers the set-ID, sticky and execute
            // bits: 0600 gives 0, while 04755 gives 04111.
            if (entry.path() != target && ::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                (info.st_mode & 07111) != 0) {
                ++executable;
            }
        }
    };
    std::thread planter([&] {
        const auto link = folder / "link", plain = folder / "plain";
        while (!done) {
            check();
            std::filesystem::create_symlink(target, link);
            // rename moves the link itself over the path in one step, so the path is never empty
            // in between, and the name "link" is free again for the next round.
            std::filesystem::rename(link, file);
            check();
            writeText(plain, "plain");
            ::chmod(plain.c_str(), 0600);
            // The mode is set before the rename, so the file is already 0600 when it appears at
            // the path.
            std::filesystem::rename(plain, file);
        }
    });
    std::string error;
    for (int write = 0; write < 10000; ++write) {
        // The result is not checked, since what the write meets at the path depends on the race;
        // only the modes found afterwards decide the test.
        files().writeBytes(file, bytes("written"), &error, FileManager::LinkAtPath::refuse);
        check();
    }
    // Must come before the join, or the planter's loop would never end. The join in turn must come
    // before the locals it captured by reference go out of scope.
    done = true;
    planter.join();
    EXPECT_EQ(executable, 0);
}

// The temporary files of writes are told by their names, and one whose writer
// is gone from one whose write may still be under way.
TEST(FileManager, TellsTheTemporaryFilesOfWritesByTheirNames) {
    using Kind = FileManager::TemporaryFile;
    // This process is running, so a name that carries its number counts as a write still under
    // way.
    const std::string own = std::to_string(::getpid());
    // A name counts only with a leading dot, some name before ".tmp-", a process number above
    // zero, a dash and a final number. Each Kind::none row breaks one of these; the twenty-digit
    // number is too large even for 64 bits.
    const std::pair<std::string, Kind> cases[] = {
        {".Warm.aupreset.tmp-" + own + "-0", Kind::beingWritten},
        {".Warm.aupreset.tmp-4194305-12", Kind::leftOver},  // above any process number Linux gives
        {".a.tmp-4194305-0", Kind::leftOver},
        {"Warm.aupreset.tmp-4194305-0", Kind::none},
        {".tmp-4194305-0", Kind::none},
        {".Warm.aupreset.tmp-4194305-", Kind::none},
        {".Warm.aupreset.tmp--0", Kind::none},
        {".Warm.aupreset.tmp-x1-0", Kind::none},
        {".Warm.aupreset.tmp-0-0", Kind::none},
        {".Warm.aupreset.tmp-99999999999999999999-0", Kind::none},
        {".Warm.aupreset", Kind::none},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(FileManager::temporaryFile(name), kind) << name;
}

TEST(StandardPaths, FollowTheXDGFoldersAndTheirRedirections) {
    TemporaryFolder folder;
    test_support::ScopedEnvironment environment;
    for (const char* name : {"KOV_DOCUMENTS_DIR", "KOV_APP_GROUP_DIR", "KOV_RESOURCES_DIR", "KOV_PREFERENCES_DIR",
                             "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        // Clears what the surrounding session may have set, as any of these could change the
        // default paths checked below.
        environment.set(name, std::nullopt);
    }
    environment.set("HOME", (folder / "home").string());
    const URL home = folder / "home";
    EXPECT_EQ(StandardPaths::documentsDirectory(), home / ".local/share/kov-qz-flanger/Documents");
    EXPECT_EQ(StandardPaths::applicationGroupContainer(),
              home / ".local/share/kov-qz-flanger/AppGroups/group.com.brenmoral.audio");
    EXPECT_EQ(StandardPaths::preferencesDirectory(), home / ".config/kov-qz-flanger");
    EXPECT_EQ(StandardPaths::resourcesDirectory(), StandardPaths::executablePath()->parent_path() / "resources");
    // A group name that would climb out of the groups' folder gives no path at all.
    EXPECT_EQ(StandardPaths::applicationGroupContainer("../escape"), std::nullopt);

    // An absolute XDG folder is used in place of the default under home, while the relative one
    // set next is ignored and the preferences stay under home/.config.
    environment.set("XDG_DATA_HOME", (folder / "data").string());
    environment.set("XDG_CONFIG_HOME", "relative/is/ignored");
    EXPECT_EQ(StandardPaths::documentsDirectory(), folder / "data/kov-qz-flanger/Documents");
    EXPECT_EQ(StandardPaths::preferencesDirectory(), home / ".config/kov-qz-flanger");

    const struct {
        const char* variable;
        // A plain function pointer carries no default arguments, so applicationGroupContainer,
        // which can take a group name, is wrapped in a lambda.
        std::optional<URL> (*folder)();
    } redirections[] = {
        {"KOV_DOCUMENTS_DIR", &StandardPaths::documentsDirectory},
        {"KOV_APP_GROUP_DIR", [] { return StandardPaths::applicationGroupContainer(); }},
        {"KOV_RESOURCES_DIR", &StandardPaths::resourcesDirectory},
        {"KOV_PREFERENCES_DIR", &StandardPaths::preferencesDirectory},
    };
    for (const auto& redirection : redirections) {
        SCOPED_TRACE(redirection.variable);
        const URL target = folder / redirection.variable;
        environment.set(redirection.variable, target.string());
        // The variable's value is the whole result, with nothing appended. For the documents
        // folder it also wins over XDG_DATA_HOME, which is still set from above.
        EXPECT_EQ(redirection.folder(), target);
    }
}

// A refusal names its path from outside quoted once, escaped and bounded, so
// that the lines and alerts that carry it hold no part of the path raw: a long
// path is cut with its length said, and a quote, a line feed or a control byte
// in it can neither end its quotes nor start a line.
TEST(FileManager, ARefusalQuotesItsPathOnceEscapedAndBounded) {
    TemporaryFolder folder;
    std::vector<std::string> paths;
    for (const auto& hostile : test_support::hostileFileNames()) paths.push_back((folder / hostile.name).string());
    paths.push_back(test_support::longPath(folder.path(), 4000, true).string());
    struct Call {
        const char* what;
        // Returns true when the call refused. The lambdas below capture nothing, which is what
        // lets them convert to this pointer.
        bool (*refuses)(const URL& missing, const URL& garbage, std::string& error);
        bool onGarbage;  // names the file that holds garbage, not the missing one
    };
    // moveItem and copyItem get the missing path as source and the garbage file as destination,
    // and must name the source. As they fail, the garbage file is still there for the last call to
    // read.
    const Call calls[] = {
        {"readBytes", [](const URL& m, const URL&, std::string& e) { return !files().readBytes(m, &e); }, false},
        {"readableSize",
         [](const URL& m, const URL&, std::string& e) {
             return !files().readableSize(m, platform::FileKind::document, &e);
         },
         false},
        {"attributesOfItem", [](const URL& m, const URL&, std::string& e) { return !files().attributesOfItem(m, &e); },
         false},
        {"contentsOfDirectory",
         [](const URL& m, const URL&, std::string& e) { return !files().contentsOfDirectory(m, &e); }, false},
        {"removeItem", [](const URL& m, const URL&, std::string& e) { return !files().removeItem(m, &e); }, false},
        {"moveItem", [](const URL& m, const URL& g, std::string& e) { return !files().moveItem(m, g, &e); }, false},
        {"copyItem", [](const URL& m, const URL& g, std::string& e) { return !files().copyItem(m, g, &e); }, false},
        {"PropertyList::readFile of a missing file",
         [](const URL& m, const URL&, std::string& e) { return !platform::PropertyList::readFile(m, &e); }, false},
        {"PropertyList::readFile of garbage",
         [](const URL&, const URL& g, std::string& e) { return !platform::PropertyList::readFile(g, &e); }, true},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.substr(0, 80));
        // Never created, so each path is tried both as a file that is missing and, without the
        // suffix, as one that exists.
        const URL missing = path + ".missing";
        const URL garbage = path;
        writeText(garbage, "no list");
        for (const auto& call : calls) {
            SCOPED_TRACE(call.what);
            // Fresh for each call, so a path quoted by an earlier refusal cannot be counted here.
            std::string error;
            ASSERT_TRUE(call.refuses(missing, garbage, error));
            EXPECT_TRUE(test_support::quotesOnce(error, (call.onGarbage ? garbage : missing).string()));
        }
    }
}
