#include "shared/Presets/ConsoleValueText.h"
#include "shared/Presets/FileEnumerator.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"

#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/QuotedNames.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using platform::RunLoop;
using platform::ScopedConsoleCapture;
using test_support::LoopbackHTTPServer;
using test_support::writeText;
namespace fs = std::filesystem;

namespace {

std::ptrdiff_t indexOf(const std::vector<std::string>& lines, const std::string& line, std::ptrdiff_t from = 0) {
    const auto found = std::find(lines.begin() + from, lines.end(), line);
    return found == lines.end() ? -1 : found - lines.begin();
}

class FolderDiagnosticsTest : public ::testing::Test {
protected:
    test_support::StandardFoldersInTemporaryFolder folders;
    FileEnumerator enumerator;
};

} // namespace

TEST(FolderDiagnostics, FormatNumberKeepsTwoCharacters) {
    const struct {
        std::int64_t number;
        const char* text;
    } cases[] = {{0, "00"}, {7, "07"}, {9, "09"}, {10, "10"}, {123, "123"}, {-4, "-4"}, {INT64_MIN, "-9223372036854775808"}};
    for (const auto& entry : cases) EXPECT_EQ(FileEnumerator::formatNumber(entry.number), entry.text);
}

TEST_F(FolderDiagnosticsTest, ExaminingAMissingItem) {
    ScopedConsoleCapture capture;
    enumerator.examineFile("nothing.txt", folders.folder().path().string());
    const std::string full = folders.folder().path().string() + "/nothing.txt";
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   " ", "'nothing.txt'", "'" + full + "'", " - file exists: false",
                                   " - file exist / is directory: false / false", " - file is writable: false",
                                   " - file is readeble: false", " - file is executable: false",
                                   " - file is deletable: false",
                                   "Could not read the attributes of \"" + full + "\": No such file or directory"}));
}

// A name is shown on its own line whatever it holds: control characters, C1
// ones in UTF-8 among them, are shown escaped; other text stays as it is.
TEST_F(FolderDiagnosticsTest, ANamesControlCharactersAreShownEscaped) {
    ScopedConsoleCapture capture;
    enumerator.examineFile("a\nb\tc\xC2\x9B" "d\u00E4\x7F", "/none");
    const auto lines = capture.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "'a\\x0Ab\\x09c\\u009Bd\u00E4\\x7F'");
    EXPECT_EQ(lines[2], "'/none/a\\x0Ab\\x09c\\u009Bd\u00E4\\x7F'");
}

// The diagnostics and the list's "left out" line show a name by one rule: C0
// controls, DEL and bytes that are no UTF-8 as "\xNN", C1 controls and the line
// and paragraph separators as "\uNNNN".
TEST_F(FolderDiagnosticsTest, ANameIsShownAsTheListsLinesShowIt) {
    const std::string name = "a\xC2\x85" "b\xC2\x9B" "c\u2028d\u2029e\x7F" "f\xFF" "g\t.aupreset";
    const std::string shown = "a\\u0085b\\u009Bc\\u2028d\\u2029e\\x7Ff\\xFFg\\x09.aupreset";
    const fs::path set = folders.folder() / "Set";
    fs::create_directories(set);
    writeText(set / name, "p");

    ScopedConsoleCapture capture;
    enumerator.examineFile(name, set.string());
    ASSERT_GE(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[1], "'" + shown + "'");
    capture.sink().clear();
    ASSERT_TRUE(enumerator.enumerate(set.string()));
    ASSERT_EQ(capture.lines().size(), 1u) << ::testing::PrintToString(capture.lines());
    EXPECT_EQ(capture.lines()[0].rfind("FileEnumerator::enumerate() : WARNING: '" + shown + "' is left out of the list: ", 0),
              0u)
        << capture.lines()[0];
}

// Every text from outside reads on the console as it is written: a backslash is
// escaped too, so that the text "\x0A" never shows as an escaped line feed, and
// every bidirectional control is shown, never obeyed.
TEST(ShownText, ABackslashAndEveryBidirectionalControlAreEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\\x0Ab", "a\\x5Cx0Ab"},
        {"C:\\presets\\", "C:\\x5Cpresets\\x5C"},
        {"invoice\u202Efdp", "invoice\\u202Efdp"},
        {"\u061C\u200E\u200F", "\\u061C\\u200E\\u200F"},
        {"\u202A\u202B\u202C\u202D", "\\u202A\\u202B\\u202C\\u202D"},
        {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
        {"Gr\u00FC\u00DFe \u05E9\u05DC\u05D5\u05DD", "Gr\u00FC\u00DFe \u05E9\u05DC\u05D5\u05DD"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(platform::Console::shown(text), shown) << text;
}

// Every text of a list or of a property-list value comes from outside (a file's
// name, a key or a text of a file): each is quoted once, escaped and bounded
// with its length said, so that no text closes its quotes, starts a line or
// makes one without end; the system's own words around them stay as they are.
TEST(ConsoleValueText, EachTextOfAListOrValueIsQuotedOnceEscapedAndBounded) {
    using platform::Value;
    auto texts = test_support::hostileKeys();
    texts.push_back(test_support::longPath("/presets", 4000).string());
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        EXPECT_TRUE(test_support::quotesOnce(consoleList({"a.png", text}), text));
        EXPECT_TRUE(test_support::quotesOnce(consoleText(Value::Dictionary{{text, Value(1)}}), text));
        EXPECT_TRUE(test_support::quotesOnce(
            consoleText(Value::Dictionary{{"CFBundleName", Value(Value::Array{Value(2), Value(text)})}}), text));
        EXPECT_TRUE(test_support::quotesOnce(consoleText(Value(text)), text));
    }
    EXPECT_EQ(consoleList({"a.png", "sub/b.png"}), R"(["a.png", "sub/b.png"])");
    EXPECT_EQ(consoleList({}), "[]");
    EXPECT_EQ(consoleText(Value::Dictionary{{"NSFileSize", Value(3)}, {"NSFileType", Value("NSFileTypeRegular")}}),
              R"(["NSFileSize": 3, "NSFileType": "NSFileTypeRegular"])");
    EXPECT_EQ(consoleText(Value::Dictionary{}), "[:]");
}

// The report names the folders and files it finds, and the folder it runs in:
// each name and path on a line of its own is quoted once, escaped and bounded,
// and so is each in a list, whatever the folder or the names in it hold.
TEST_F(FolderDiagnosticsTest, TheReportQuotesEveryNameAndPathOnceEscapedAndBounded) {
    // A resource folder of each name, holding a file of the same name; and one
    // of a path that, with a file of the longest name a folder allows in it,
    // makes a path of about 4 000 bytes, below the longest the system opens.
    std::vector<std::pair<fs::path, std::string>> cases;
    for (const auto& hostile : test_support::hostileFileNames())
        cases.emplace_back(folders.folder() / hostile.name, hostile.name);
    cases.emplace_back(test_support::longPath(folders.folder().path(), 3800), std::string(255, 'n'));
    for (const auto& [resources, name] : cases) {
        SCOPED_TRACE(resources.string().substr(0, 80));
        fs::create_directories(resources);
        writeText(resources / name, "x");
        folders.environment().set("KOV_RESOURCES_DIR", resources.string());

        ScopedConsoleCapture capture;
        enumerator.testFileManager();
        const auto lines = capture.lines();
        ASSERT_FALSE(lines.empty());
        for (const auto& line : lines) {
            EXPECT_EQ(std::count_if(line.begin(), line.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; }), 0)
                << line.substr(0, 200);
            EXPECT_LE(line.size(), 1024u) << line.substr(0, 200);
        }
        const auto at = indexOf(lines, "Die Resourcen befinden sich im Ordner: ");
        ASSERT_GE(at, 0);
        EXPECT_TRUE(test_support::quotesOnce(lines[std::size_t(at) + 1], "file://" + resources.string()));
        EXPECT_TRUE(test_support::quotesOnce(lines[std::size_t(at) + 2], resources.string()));
        const auto contents = indexOf(lines, "Der Inhalt des 'Resources' Ordners ist: ");
        ASSERT_GE(contents, 0);
        EXPECT_TRUE(test_support::quotesOnce(lines[std::size_t(contents) + 1], name));
        EXPECT_TRUE(test_support::quotesOnce(lines[std::size_t(contents) + 3], name));
        // The walk examines the file: its name and its path alone on their lines.
        const auto examined = indexOf(lines, "Die Einzeluntersuchung der 'Resources' Ordners ergab folgendes: ");
        ASSERT_GE(examined, 0);
        EXPECT_EQ(lines[std::size_t(examined) + 2], test_support::shownQuoted(name, '\''));
        EXPECT_TRUE(test_support::quotesOnce(lines[std::size_t(examined) + 3], (resources / name).string()));
        fs::remove_all(resources);
    }
}

TEST_F(FolderDiagnosticsTest, ReportListsSectionsInOrder) {
    const fs::path resources = folders.folder() / "Resources";
    fs::create_directories(resources / "sub");
    writeText(resources / "a.png", "png");
    writeText(resources / "sub/b.png", "png");
    writeText(resources / "readme.txt", "text");
    writeText(resources / ".DS_Store", "left in place");

    ScopedConsoleCapture capture;
    enumerator.testFileManager();
    const auto lines = capture.lines();

    const char* labels[] = {
        "Der temporäre Ordner ist: ", "Das momentane Wurzelverzeichnis ist: ",
        "Die Resourcen befinden sich im Ordner: ", "Der Hauptordner ist: ", "Die Identifikation ist: ",
        "Die Hauptklasse ist: ", "Die ausführbare Datei ist: ", "Private Rahmenwerke sind in: ",
        "Gemeinsame Rahmenwerke sind in: ", "Die Plugins befinden sich in: ",
        "Der Ordner für den gemeisamen Support ist: ", "Die AppStore Quittungen liegen in: ",
        "Der Inhalt des 'Resources' Ordners ist: ", "Komplette Struktur des 'Resources' Ordners ist: ",
        "Alle Pfade des 'Resources' Ordners sind: ", "Die Einzeluntersuchung der 'Resources' Ordners ergab folgendes: ",
        "Alle *.png Dateien im 'Resources' Ordners sind: ", "Folgende globale Ordner sind definiert: "};
    std::ptrdiff_t previous = -1;
    for (const char* label : labels) {
        const auto at = indexOf(lines, label, previous + 1);
        ASSERT_GT(at, previous) << label;
        previous = at;
    }
    const auto valueAfter = [&](const std::string& label, std::ptrdiff_t offset = 1) {
        return lines[static_cast<std::size_t>(indexOf(lines, label) + offset)];
    };
    EXPECT_EQ(valueAfter("Die Resourcen befinden sich im Ordner: ", 2), "'" + resources.string() + "'");
    EXPECT_EQ(valueAfter("Die Identifikation ist: "), "empty (bundleIdentifier)");
    EXPECT_EQ(valueAfter("Die Hauptklasse ist: ", 2), "empty (infoDictionary)");
    EXPECT_EQ(valueAfter("Private Rahmenwerke sind in: ", 2), "empty (privateFrameworksPath)");
    EXPECT_EQ(valueAfter("Der Inhalt des 'Resources' Ordners ist: "), R"([".DS_Store", "a.png", "readme.txt", "sub"])");
    EXPECT_EQ(valueAfter("Alle Pfade des 'Resources' Ordners sind: "),
              R"([".DS_Store", "a.png", "readme.txt", "sub", "sub/b.png"])");
    EXPECT_EQ(valueAfter("Alle *.png Dateien im 'Resources' Ordners sind: "),
              "[\"" + (resources / "a.png").string() + "\"]");

    // Each of the five items gets its ten-line report; the walk follows.
    const auto examined = indexOf(lines, "Die Einzeluntersuchung der 'Resources' Ordners ergab folgendes: ");
    EXPECT_EQ(lines[static_cast<std::size_t>(examined + 5 * 10 + 1)], "empty (object)");
    // The walk's end is no object of an unknown type: no warning follows.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARNUNG:  Unbekannter Typ des Dateiobjektes oder <nil>."), 0);
    EXPECT_TRUE(fs::exists(resources / ".DS_Store"));
    EXPECT_EQ(enumerator.fileTree->root->rootpath, resources.string());
    EXPECT_EQ(enumerator.fileManager->currentDirectoryPath(), fs::canonical(resources));

    const auto folderSection = indexOf(lines, "Folgende globale Ordner sind definiert: ");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(folderSection + 1 + 26 * 2));
    const std::string documents = "[\"file://" + (folders.folder() / "Documents").string() + "\"]";
    EXPECT_EQ(valueAfter("Dokumenten Ordner: "), documents);
    EXPECT_EQ(valueAfter("Dokument Ordner"), documents);
    EXPECT_EQ(valueAfter("Desktop Ordner: "), "[]");
    EXPECT_EQ(lines.back(), "[]");
    EXPECT_EQ(lines[lines.size() - 2], "Alle Resourcen Ordner : ");

    // An empty resource folder still ends its item section.
    fs::remove_all(resources);
    fs::create_directory(resources);
    capture.sink().clear();
    enumerator.testFileManager();
    const auto second = capture.lines();
    EXPECT_EQ(second[static_cast<std::size_t>(
                  indexOf(second, "Die Einzeluntersuchung der 'Resources' Ordners ergab folgendes: ") + 1)],
              "empty (object)");
    EXPECT_EQ(second[static_cast<std::size_t>(indexOf(second, "Das momentane Wurzelverzeichnis ist: ") + 1)],
              "'" + fs::canonical(resources).string() + "'");
}

class FolderDownloadTest : public FolderDiagnosticsTest {
protected:
    void SetUp() override {
        RunLoop::main().drain();
        RunLoop::main().useManualClock();
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
            folders.environment().set(name, std::nullopt);
        }
    }
    void TearDown() override {
        RunLoop::main().drain();
        RunLoop::main().useSystemClock();
    }

    // Starts the download, lets the manual clock reach its start and waits for
    // the completion's last line; gives every line printed.
    std::vector<std::string> download(const std::string& url) {
        ScopedConsoleCapture capture;
        enumerator.downloadFile(url);
        EXPECT_EQ(capture.lines(), std::vector<std::string>{"Download von '" + url + "' wurde gestartet."});
        return completed(capture);
    }

    // The same for an address the first line shows escaped.
    std::vector<std::string> downloadOfHostile(const std::string& url) {
        ScopedConsoleCapture capture;
        enumerator.downloadFile(url);
        return completed(capture);
    }

    std::vector<std::string> completed(const ScopedConsoleCapture& capture) {
        RunLoop::main().advance(FileEnumerator::downloadDelay);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (indexOf(capture.lines(), "Asynchroner Download...") < 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the transfer runs on a real socket
        }
        return capture.lines();
    }

    fs::path container() const { return folders.folder() / "AppGroup"; }
    fs::path destination() const { return container() / "download.zip"; }

    // The container holds the download and nothing left over.
    std::vector<std::string> containerNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(container())) names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(FolderDownloadTest, StoresOnlySuccessfulAnswers) {
    LoopbackHTTPServer server({
        {"/first.zip", {200, "first", {}, {}}},
        {"/second.zip", {200, "second", {}, {}}},
        {"/missing.zip", {404, "error page", {}, {}}},
        {"/partial.zip", {206, "sec", {}, {}}},
        {"/no-content.zip", {204, "", {}, {}}},
        {"/empty.zip", {200, "", {}, {}}},
        {"/huge.zip", {200, "x", {}, std::uint64_t{FileEnumerator::maximumDownloadSize} + 1}},
    });
    const std::string target = "file://" + destination().string();
    const auto statusLine = [&](const std::string& path, int status) {
        return "Die Datei \\('" + std::regex_replace(server.url(path), std::regex("[.]"), "[.]") +
               "'\\) wurde als 'file://" + container().string() + "/[.]download-[A-Za-z0-9]{6}' heruntergeladen mit Status Code: " +
               std::to_string(status);
    };
    const struct {
        const char* path;
        std::vector<std::string> patterns;
        const char* stored;
    } cases[] = {
        {"/first.zip",
         {statusLine("/first.zip", 200), "Temporäre Download Datei kopiert nach: '" + target + "'[.]",
          "Download nach '" + destination().string() + "' war erfolgreich[.]", "Asynchroner Download[.][.][.]"},
         "first"},
        {"/second.zip",
         {statusLine("/second.zip", 200), "Eine Datei mit diesem Namen existiert bereits, die Datei wird entfernt[.][.][.]",
          "Temporäre Download Datei kopiert nach: '" + target + "'[.]",
          "Download nach '" + destination().string() + "' war erfolgreich[.]", "Asynchroner Download[.][.][.]"},
         "second"},
        {"/missing.zip",
         {statusLine("/missing.zip", 404), "FEHLER: Der Server hat mit Status Code 404 geantwortet, die Datei wird nicht gespeichert[.]",
          "Asynchroner Download[.][.][.]"},
         "second"},
        // Part of a file is no file.
        {"/partial.zip",
         {statusLine("/partial.zip", 206), "FEHLER: Der Server hat mit Status Code 206 geantwortet, die Datei wird nicht gespeichert[.]",
          "Asynchroner Download[.][.][.]"},
         "second"},
        // An empty answer holds no file: the one stored before stays.
        {"/no-content.zip",
         {statusLine("/no-content.zip", 204),
          "FEHLER: Die Antwort mit Status Code 204 enthält keine Daten, die Datei wird nicht gespeichert[.]",
          "Asynchroner Download[.][.][.]"},
         "second"},
        {"/empty.zip",
         {statusLine("/empty.zip", 200),
          "FEHLER: Die Antwort mit Status Code 200 enthält keine Daten, die Datei wird nicht gespeichert[.]",
          "Asynchroner Download[.][.][.]"},
         "second"},
        {"/huge.zip",
         {"FEHLER: Während des Downloads der Datei \\(.*\\) ist folgender Fehler aufgetreten: resource exceeds maximum size",
          "Asynchroner Download[.][.][.]"},
         "second"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.path);
        auto lines = download(server.url(entry.path));
        lines.erase(lines.begin());
        ASSERT_EQ(lines.size(), entry.patterns.size()) << ::testing::PrintToString(lines);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(entry.patterns[i]))) << lines[i];
        }
        EXPECT_EQ(test_support::readText(destination()), entry.stored);
        EXPECT_EQ(containerNames(), std::vector<std::string>{"download.zip"});
    }
}

TEST_F(FolderDownloadTest, FailedAndLocalDownloadsStoreNothing) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackHTTPServer::unusedPort()) + "/a.zip";
    auto lines = download(refused);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("FEHLER: Während des Downloads der Datei ('" + refused + "') ist folgender Fehler aufgetreten: ", 0), 0u);
    EXPECT_EQ(lines[2], "Asynchroner Download...");

    const fs::path local = folders.folder() / "local.zip";
    writeText(local, "local");
    // A local file is no answer of a server: said so, and not stored.
    lines = download("file://" + local.string());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Download von 'file://" + local.string() + "' wurde gestartet.",
                         "FEHLER: Die Antwort auf 'file://" + local.string() +
                             "' kommt von keinem HTTP-Server, die Datei wird nicht gespeichert.",
                         "Asynchroner Download..."}));
    EXPECT_FALSE(fs::exists(container()));
}

// The reason a transfer gives carries the address it failed on quoted once,
// escaped and bounded, so that the line stays short and no quote in the
// address ends the quotes of the line.
TEST_F(FolderDownloadTest, AFailedTransfersReasonQuotesItsAddressOnceAndBounded) {
    std::vector<std::string> urls{"ftp://host/" + test_support::longPath("presets", 4000).string()};
    for (const auto& hostile : test_support::hostileFileNames()) urls.push_back("ftp://host/" + hostile.name);
    for (const auto& url : urls) {
        SCOPED_TRACE(url.substr(0, 80));
        const auto lines = downloadOfHostile(url);
        ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(test_support::quotesOnce(lines[0], url));
        EXPECT_TRUE(test_support::quotesOnce(lines[1], url));
        EXPECT_NE(lines[1].find(") ist folgender Fehler aufgetreten: unsupported URL: "), std::string::npos) << lines[1];
    }
}

// A control character in a URL never starts a console line of its own.
TEST_F(FolderDownloadTest, ControlCharactersInAURLAreShownEscaped) {
    const std::string forged = "Download nach '/etc/passwd' war erfolgreich.";
    const std::string shown = "http://127.0.0.1:" + std::to_string(LoopbackHTTPServer::unusedPort()) + "/a";
    for (const std::string& control : {std::string("\n"), std::string("\r"), std::string("\x1b[2K"), std::string("\x7f")}) {
        SCOPED_TRACE(::testing::PrintToString(control));
        const std::string hostile = shown + control + forged;
        const auto lines = downloadOfHostile(hostile);
        ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
        for (const auto& line : lines) {
            EXPECT_EQ(line.find_first_of("\r\x1b\x7f"), std::string::npos) << line;
            EXPECT_NE(line, forged);
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(static_cast<unsigned char>(control[0])));
        // The address quoted: its own quotes escaped, so it cannot end them.
        const std::string quotedForged = "Download nach \\x27/etc/passwd\\x27 war erfolgreich.";
        EXPECT_EQ(lines[0], "Download von '" + shown + escaped + control.substr(1) + quotedForged + "' wurde gestartet.");
        EXPECT_EQ(lines[1].rfind("FEHLER: Während des Downloads der Datei ('" + shown + escaped, 0), 0u) << lines[1];
    }
}
