// The enumerator's diagnostic report and its download.
#include "shared/Presets/FileEnumerator.h"

#include "shared/Presets/ConsoleValueText.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DirectoryEnumerator.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/URLSession.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using platform::Console;
using platform::URL;

namespace {

// A line of the system's own words, and the names it quotes (Console::quoted) or
// a reason or a list that quotes them already (consoleText, consoleList):
// printed as it stands, never escaped again.
void say(const std::string& line) { Console::writeLine(line); }

// Puts a name in single quotes for use inside a sentence. The result goes through say as it
// stands, since quoting it again would quote the quotes.
std::string inQuotes(std::string_view name) { return Console::quoted(name, '\''); }

// A name or a path alone on its line: quoted, so that it is said whole or by its
// head and its length, and never starts a line of its own.
void sayName(std::string_view name) { say(inQuotes(name)); }

std::string urlText(const URL& url) { return "file://" + url.string(); }

// The system's own words where the bundle has no such folder.
std::string urlOr(const std::optional<URL>& url, const std::string& name) {
    return url ? inQuotes(urlText(*url)) : "empty (" + name + ")";
}

std::string pathOr(const std::optional<URL>& url, const std::string& name) {
    return url ? inQuotes(url->string()) : "empty (" + name + ")";
}

// The addresses are handed over unquoted because consoleList quotes its entries itself.
std::string urlList(const std::vector<URL>& urls) {
    std::vector<std::string> texts;
    texts.reserve(urls.size());
    for (const auto& url : urls) texts.push_back(urlText(url));
    return consoleList(texts);
}


struct FolderRow {
    platform::SearchPathDirectory directory;
    const char* label;
};

// testFileManager prints the rows in this order, each label on its own line before the folder's
// addresses. The documents directory stands here under two labels, so its addresses come out
// twice.
constexpr FolderRow folderRows[] = {
    {platform::SearchPathDirectory::documents, "Dokumenten Ordner: "},
    {platform::SearchPathDirectory::applications, "Application Ordner: "},
    {platform::SearchPathDirectory::demoApplications, "Demo Ordner: "},
    {platform::SearchPathDirectory::developerApplications, "Entwickler Application Ordner: "},
    {platform::SearchPathDirectory::adminApplications, "Administrativer Ordner: "},
    {platform::SearchPathDirectory::library, "Bibliotheks Ordner: "},
    {platform::SearchPathDirectory::developer, "Entwickler Ordner: "},
    {platform::SearchPathDirectory::users, "Nutzer Ordner: "},
    {platform::SearchPathDirectory::documentation, "Dokumentations Ordner: "},
    {platform::SearchPathDirectory::documents, "Dokument Ordner"},
    {platform::SearchPathDirectory::coreServices, "Core Service Ordner: "},
    {platform::SearchPathDirectory::autosavedInformation, "Autosaved Information Ordner: "},
    {platform::SearchPathDirectory::desktop, "Desktop Ordner: "},
    {platform::SearchPathDirectory::caches, "Cache Ordner: "},
    {platform::SearchPathDirectory::applicationSupport, "Application Support Ordner: "},
    {platform::SearchPathDirectory::downloads, "Downloads Ordner: "},
    {platform::SearchPathDirectory::inputMethods, "Eingabemethoden Ordner: "},
    {platform::SearchPathDirectory::movies, "Filme Ordner: "},
    {platform::SearchPathDirectory::music, "Musik Ordner: "},
    {platform::SearchPathDirectory::pictures, "Bilder Ordner: "},
    {platform::SearchPathDirectory::printerDescriptions, "Druckerbeschreibungen Ordner: "},
    {platform::SearchPathDirectory::sharedPublic, "Gemeinsamer Öffentlicher Ordner: "},
    {platform::SearchPathDirectory::preferencePanes, "Eigenschaftsdialog Ordner: "},
    {platform::SearchPathDirectory::itemReplacement, "Element Austausch Ordner: "},
    {platform::SearchPathDirectory::allApplications, "Alle Application Ordner: "},
    {platform::SearchPathDirectory::allLibraries, "Alle Resourcen Ordner : "},
};

// Stores a downloaded body as the destination: the bytes go to a fresh file in
// the destination's folder, which then replaces the destination in one rename,
// so a failure never leaves a half file or loses the previous one.
void storeDownload(const std::string& source, const std::vector<std::uint8_t>& body, long status, const URL& destination) {
    // The caller gets no result, so each way out prints its own outcome. `return say(...)` is
    // allowed in a void function because say returns nothing either.
    const auto& files = platform::FileManager::defaultManager();
    const std::string failure = "FEHLER: Die Datei konnte nicht in das Zielverzeichnis " +
                                inQuotes(urlText(destination)) + " kopiert werden. ";
    std::string error;
    // The folder has to exist before mkstemp can make a file in it.
    if (!files.createDirectory(destination.parent_path(), true, &error)) return say(failure + error);
    // The temporary file lies beside the destination because a rename can replace its target in
    // one step only within one file system. mkstemp writes the characters it picks over the six X,
    // so the pattern has to be a writable string.
    std::string pattern = (destination.parent_path() / ".download-XXXXXX").string();
    const int reserved = ::mkstemp(pattern.data());
    // A failed mkstemp leaves no file, so there is nothing to discard yet. Past this point a way
    // out that does not reach the rename has to call discard.
    if (reserved < 0) return say(failure + std::strerror(errno));
    ::close(reserved);
    // Taken after mkstemp, when the pattern holds the real name instead of the X characters.
    const URL temporary = pattern;
    // The error code keeps remove from throwing, and its value is dropped: a failed clean-up must
    // not replace the reason that is printed after it.
    const auto discard = [&temporary] {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    };
    if (!files.writeBytes(temporary, body, &error)) {
        discard();
        return say(failure + error);
    }

    // Printed before the status is judged, so an answer that is refused below is still reported
    // here with its code.
    say("Die Datei (" + inQuotes(source) + ") wurde als " + inQuotes(urlText(temporary)) +
        " heruntergeladen mit Status Code: " + std::to_string(status));
    // Only a whole answer is the file: part of it (206) or an error page is not.
    if (status < 200 || status > 299 || (status != 200 && !body.empty())) {
        // A 404 ends here with or without a body, a 206 or 201 as soon as it carries bytes. 200 is
        // the one status whose body may reach the destination.
        discard();
        return say("FEHLER: Der Server hat mit Status Code " + std::to_string(status) +
                     " geantwortet, die Datei wird nicht gespeichert.");
    }
    // A 204 without a body passes the status check and ends here, as does a 200 with zero bytes.
    if (body.empty()) {
        // No content is no file: the one stored before stays.
        discard();
        return say("FEHLER: Die Antwort mit Status Code " + std::to_string(status) +
                     " enthält keine Daten, die Datei wird nicht gespeichert.");
    }
    // This check does nothing but print. The old file stays in place until the rename puts the new
    // one over it, so it is still there when the rename fails.
    if (files.fileExists(destination)) {
        say("Eine Datei mit diesem Namen existiert bereits, die Datei wird entfernt...");
    }
    // With an error code, rename reports a failure instead of throwing, and the temporary file can
    // then be discarded before the reason is printed.
    std::error_code code;
    std::filesystem::rename(temporary, destination, code);
    if (code) {
        discard();
        return say(failure + code.message());
    }
    say("Temporäre Download Datei kopiert nach: " + inQuotes(urlText(destination)) + ".");
    // Looks at the disk once more, so that the success line rests on a file that was found and not
    // just on the rename's result.
    if (!files.fileExists(destination)) {
        say("FEHLER: Download Datei nicht am Ziel vorhanden.");
    } else {
        say("Download nach " + inQuotes(destination.string()) + " war erfolgreich.");
    }
}

} // namespace

std::string FileEnumerator::formatNumber(std::int64_t number) {
    // The padding covers 0 to 9: 0 gives "00", while 10 stays "10" and -5 stays "-5".
    if (number >= 0 && number < 10) return "0" + std::to_string(number);
    return std::to_string(number);
}

void FileEnumerator::examineFile(const std::string& name, const std::string& path) {
    // `name` may itself be a subpath such as "a/b.png", as it is simply joined to `path` with a
    // slash. testFileManager hands in the entries of its walk this way.
    const std::string full = path + "/" + name;
    // Starts as false so that the line below has a defined value to print even if the query leaves
    // it alone.
    bool isDirectory = false;
    say(" ");
    sayName(name);
    sayName(full);
    // Asks through the form without the directory flag. The next query uses the form with it, so
    // the report shows both results.
    say(" - file exists: " + consoleFlag(fileManager->fileExists(full)));
    const bool exists = fileManager->fileExists(full, &isDirectory);
    say(" - file exist / is directory: " + consoleFlag(exists) + " / " + consoleFlag(isDirectory));
    say(" - file is writable: " + consoleFlag(fileManager->isWritableFile(full)));
    say(" - file is readeble: " + consoleFlag(fileManager->isReadableFile(full)));
    say(" - file is executable: " + consoleFlag(fileManager->isExecutableFile(full)));
    say(" - file is deletable: " + consoleFlag(fileManager->isDeletableFile(full)));
    std::string error;
    // Prints either the attributes or the reason why there are none. No query above returns early,
    // so a missing file still gets its full set of lines.
    const auto attributes = fileManager->attributesOfItem(full, &error);
    if (attributes)
        say(consoleText(*attributes));
    else
        say(error);
}

// This report has a side effect: its enumerate call replaces this enumerator's tree with the
// bundle's resource folder, so a browser that shows the tree has to load its set again afterwards.
// A missing bundle value prints as "empty (...)" and the report goes on.
void FileEnumerator::testFileManager() {
    const auto& bundle = platform::Bundle::mainBundle();
    say("Der temporäre Ordner ist: ");
    sayName(urlText(fileManager->temporaryDirectory()));
    say("Das momentane Wurzelverzeichnis ist: ");
    // Has to come before the enumerate call below, which moves this file manager's current
    // directory to the walked folder.
    sayName(fileManager->currentDirectoryPath().string());
    say("Die Resourcen befinden sich im Ordner: ");
    say(urlOr(bundle.resourceURL(), "resourceURL"));
    say(pathOr(bundle.resourceURL(), "resourcePath"));
    say("Der Hauptordner ist: ");
    say(urlOr(bundle.bundleURL(), "bundleURL"));
    say(pathOr(bundle.bundleURL(), "bundlePath"));
    say("Die Identifikation ist: ");
    const auto identifier = bundle.bundleIdentifier();
    say(identifier ? inQuotes(*identifier) : "empty (bundleIdentifier)");
    say("Die Hauptklasse ist: ");
    const auto principalClass = bundle.principalClassName();
    say(principalClass ? inQuotes(*principalClass) : "empty (principalClass)");
    const auto information = bundle.infoDictionary();
    say(information ? consoleText(*information) : "empty (infoDictionary)");
    say("Die ausführbare Datei ist: ");
    say(urlOr(bundle.executableURL(), "executableURL"));
    say(pathOr(bundle.executableURL(), "executablePath"));
    say("Private Rahmenwerke sind in: ");
    say(urlOr(bundle.privateFrameworksURL(), "privateFrameworksURL"));
    say(pathOr(bundle.privateFrameworksURL(), "privateFrameworksPath"));
    say("Gemeinsame Rahmenwerke sind in: ");
    say(urlOr(bundle.sharedFrameworksURL(), "sharedFrameworksURL"));
    say(pathOr(bundle.sharedFrameworksURL(), "sharedFrameworksPath"));
    say("Die Plugins befinden sich in: ");
    say(urlOr(bundle.builtInPlugInsURL(), "builtInPlugInsURL"));
    say(pathOr(bundle.builtInPlugInsURL(), "builtInPlugInsPath"));
    say("Der Ordner für den gemeisamen Support ist: ");
    say(urlOr(bundle.sharedSupportURL(), "sharedSupportURL"));
    say(pathOr(bundle.sharedSupportURL(), "sharedSupportPath"));
    say("Die AppStore Quittungen liegen in: ");
    say(urlOr(bundle.appStoreReceiptURL(), "appStoreReceiptURL"));

    // Looked up once and tested before each use below, because a bundle may have no resource
    // folder.
    const auto resources = bundle.resourceURL();
    const std::string noResources = "empty (resourcePath)";
    std::string error;
    say("Der Inhalt des 'Resources' Ordners ist: ");
    if (!resources) {
        say(noResources);
    } else if (auto names = fileManager->contentsOfDirectoryNames(*resources, &error)) {
        say(consoleList(*names));
    } else {
        say(error);
    }
    say("Komplette Struktur des 'Resources' Ordners ist: ");
    // This form gives no reason for a failure and falls back to "empty (subpaths)". The same
    // listing follows once more through the form that fills `error`.
    const auto subpaths = resources ? fileManager->subpathsOfDirectory(*resources) : std::nullopt;
    say(subpaths ? consoleList(*subpaths) : "empty (subpaths)");
    say("Alle Pfade des 'Resources' Ordners sind: ");
    if (!resources) {
        say(noResources);
    } else if (auto paths = fileManager->subpathsOfDirectory(*resources, &error)) {
        say(consoleList(*paths));
    } else {
        say(error);
    }
    say("Die Einzeluntersuchung der 'Resources' Ordners ergab folgendes: ");
    // Without a resource folder the walk is null and the loop is skipped. Otherwise it runs until
    // nextObject gives nothing. The line after it is printed in both cases.
    if (auto walk = resources ? fileManager->enumerator(*resources) : nullptr) {
        while (auto entry = walk->nextObject()) examineFile(*entry, resources->string());
    }
    say("empty (object)");
    // The result can be ignored: a walk that fails prints its own line and leaves the tree as it
    // was.
    if (resources) enumerate(resources->string());

    say("Alle *.png Dateien im 'Resources' Ordners sind: ");
    std::vector<std::string> images;
    // Without a resource folder `images` stays empty and is printed as an empty list.
    if (resources) {
        for (const auto& image : platform::Bundle::pathsForResources("png", *resources)) images.push_back(image.string());
    }
    say(consoleList(images));

    say("Folgende globale Ordner sind definiert: ");
    for (const auto& row : folderRows) {
        const auto urls = defaultFileManager->urls(row.directory);
        say(row.label);
        say(urlList(urls));
    }
}

void FileEnumerator::downloadFile(const std::string& url) {
    say("Download von " + inQuotes(url) + " wurde gestartet.");
    // The container is settled before the delay, so a missing one is reported at once and no
    // request is made.
    const auto container = platform::StandardPaths::applicationGroupContainer();
    if (!container) {
        say("FEHLER: Die App-Gruppe '" + std::string(platform::StandardPaths::applicationGroupIdentifier) +
              "' hat keinen Container.");
        return;
    }
    const URL destination = *container / "download.zip";
    // Address and destination are captured by value because the block runs after this function has
    // returned. The enumerator itself is not captured, so the download does not depend on its
    // lifetime.
    platform::DispatchQueue::main().asyncAfter(downloadDelay, [url, destination] {
        platform::URLRequest request;
        request.url = url;
        // The limit is 64 << 20, which is 67,108,864 bytes. The body reaches storeDownload as one
        // block in memory, so the limit bounds that memory as well.
        request.maximumBodySize = maximumDownloadSize;
        auto task = platform::URLSession::shared().dataTask(
            std::move(request), [url, destination](auto data, auto response, auto error) {
                // A body that is present but empty goes this way too, and storeDownload refuses
                // it.
                if (data && !error) {
                    // Without an HTTP response there is no status code to judge the body by, so
                    // nothing is stored.
                    if (response && response->isHTTP) {
                        storeDownload(url, *data, response->statusCode, destination);
                    } else {
                        say("FEHLER: Die Antwort auf " + inQuotes(url) +
                            " kommt von keinem HTTP-Server, die Datei wird nicht gespeichert.");
                    }
                } else {
                    // The transfer's reason quotes the address it holds already: carried as it stands.
                    say("FEHLER: Während des Downloads der Datei (" + inQuotes(url) +
                        ") ist folgender Fehler aufgetreten: " +
                        (error ? error->localizedDescription() : std::string("(keine Beschreibung verfügbar)")));
                }
                // Printed last after success and failure alike: it marks the end of the handling,
                // not its outcome.
                say("Asynchroner Download...");
            });
        task->resume();
    });
}
