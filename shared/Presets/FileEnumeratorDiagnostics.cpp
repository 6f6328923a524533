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

// One label or one value per line: a value alone on its line (a name, a path,
// a list of them) is shown escaped (Console::shown), so it never starts a line of
// its own.
void print(const std::string& line) { Console::writeLine(Console::shown(line)); }

// A line of the system's own words around names it quotes (Console::quoted) or a
// reason that quotes them already: printed as it stands, never escaped again.
void say(const std::string& line) { Console::writeLine(line); }

std::string inQuotes(std::string_view name) { return Console::quoted(name, '\''); }

std::string urlText(const URL& url) { return "file://" + url.string(); }

std::string urlOr(const std::optional<URL>& url, const std::string& name) {
    return url ? urlText(*url) : "empty (" + name + ")";
}

std::string pathOr(const std::optional<URL>& url, const std::string& name) {
    return url ? url->string() : "empty (" + name + ")";
}

std::string urlList(const std::vector<URL>& urls) {
    std::string result = "[";
    for (const auto& url : urls) {
        if (result.size() > 1) result += ", ";
        result += urlText(url);
    }
    return result + "]";
}


struct FolderRow {
    platform::SearchPathDirectory directory;
    const char* label;
};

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
    const auto& files = platform::FileManager::defaultManager();
    const std::string failure = "FEHLER: Die Datei konnte nicht in das Zielverzeichnis " +
                                inQuotes(urlText(destination)) + " kopiert werden. ";
    std::string error;
    if (!files.createDirectory(destination.parent_path(), true, &error)) return say(failure + error);
    std::string pattern = (destination.parent_path() / ".download-XXXXXX").string();
    const int reserved = ::mkstemp(pattern.data());
    if (reserved < 0) return say(failure + std::strerror(errno));
    ::close(reserved);
    const URL temporary = pattern;
    const auto discard = [&temporary] {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    };
    if (!files.writeBytes(temporary, body, &error)) {
        discard();
        return say(failure + error);
    }

    say("Die Datei (" + inQuotes(source) + ") wurde als " + inQuotes(urlText(temporary)) +
        " heruntergeladen mit Status Code: " + std::to_string(status));
    // Only a whole answer is the file: part of it (206) or an error page is not.
    if (status < 200 || status > 299 || (status != 200 && !body.empty())) {
        discard();
        return print("FEHLER: Der Server hat mit Status Code " + std::to_string(status) +
                     " geantwortet, die Datei wird nicht gespeichert.");
    }
    if (body.empty()) {
        // No content is no file: the one stored before stays.
        discard();
        return print("FEHLER: Die Antwort mit Status Code " + std::to_string(status) +
                     " enthält keine Daten, die Datei wird nicht gespeichert.");
    }
    if (files.fileExists(destination)) {
        print("Eine Datei mit diesem Namen existiert bereits, die Datei wird entfernt...");
    }
    std::error_code code;
    std::filesystem::rename(temporary, destination, code);
    if (code) {
        discard();
        return say(failure + code.message());
    }
    say("Temporäre Download Datei kopiert nach: " + inQuotes(urlText(destination)) + ".");
    if (!files.fileExists(destination)) {
        print("FEHLER: Download Datei nicht am Ziel vorhanden.");
    } else {
        say("Download nach " + inQuotes(destination.string()) + " war erfolgreich.");
    }
}

} // namespace

std::string FileEnumerator::formatNumber(std::int64_t number) {
    if (number >= 0 && number < 10) return "0" + std::to_string(number);
    return std::to_string(number);
}

void FileEnumerator::examineFile(const std::string& name, const std::string& path) {
    const std::string full = path + "/" + name;
    bool isDirectory = false;
    print(" ");
    print(name);
    print(full);
    print(" - file exists: " + consoleFlag(fileManager->fileExists(full)));
    const bool exists = fileManager->fileExists(full, &isDirectory);
    print(" - file exist / is directory: " + consoleFlag(exists) + " / " + consoleFlag(isDirectory));
    print(" - file is writable: " + consoleFlag(fileManager->isWritableFile(full)));
    print(" - file is readeble: " + consoleFlag(fileManager->isReadableFile(full)));
    print(" - file is executable: " + consoleFlag(fileManager->isExecutableFile(full)));
    print(" - file is deletable: " + consoleFlag(fileManager->isDeletableFile(full)));
    std::string error;
    const auto attributes = fileManager->attributesOfItem(full, &error);
    if (attributes)
        print(consoleText(*attributes));
    else
        say(error);
}

void FileEnumerator::testFileManager() {
    const auto& bundle = platform::Bundle::mainBundle();
    print("Der temporäre Ordner ist: ");
    print(urlText(fileManager->temporaryDirectory()));
    print("Das momentane Wurzelverzeichnis ist: ");
    print(fileManager->currentDirectoryPath().string());
    print("Die Resourcen befinden sich im Ordner: ");
    print(urlOr(bundle.resourceURL(), "resourceURL"));
    print(pathOr(bundle.resourceURL(), "resourcePath"));
    print("Der Hauptordner ist: ");
    print(urlOr(bundle.bundleURL(), "bundleURL"));
    print(pathOr(bundle.bundleURL(), "bundlePath"));
    print("Die Identifikation ist: ");
    print(bundle.bundleIdentifier().value_or("empty (bundleIdentifier)"));
    print("Die Hauptklasse ist: ");
    print(bundle.principalClassName().value_or("empty (principalClass)"));
    const auto information = bundle.infoDictionary();
    print(information ? consoleText(*information) : "empty (infoDictionary)");
    print("Die ausführbare Datei ist: ");
    print(urlOr(bundle.executableURL(), "executableURL"));
    print(pathOr(bundle.executableURL(), "executablePath"));
    print("Private Rahmenwerke sind in: ");
    print(urlOr(bundle.privateFrameworksURL(), "privateFrameworksURL"));
    print(pathOr(bundle.privateFrameworksURL(), "privateFrameworksPath"));
    print("Gemeinsame Rahmenwerke sind in: ");
    print(urlOr(bundle.sharedFrameworksURL(), "sharedFrameworksURL"));
    print(pathOr(bundle.sharedFrameworksURL(), "sharedFrameworksPath"));
    print("Die Plugins befinden sich in: ");
    print(urlOr(bundle.builtInPlugInsURL(), "builtInPlugInsURL"));
    print(pathOr(bundle.builtInPlugInsURL(), "builtInPlugInsPath"));
    print("Der Ordner für den gemeisamen Support ist: ");
    print(urlOr(bundle.sharedSupportURL(), "sharedSupportURL"));
    print(pathOr(bundle.sharedSupportURL(), "sharedSupportPath"));
    print("Die AppStore Quittungen liegen in: ");
    print(urlOr(bundle.appStoreReceiptURL(), "appStoreReceiptURL"));

    const auto resources = bundle.resourceURL();
    const std::string noResources = "empty (resourcePath)";
    std::string error;
    print("Der Inhalt des 'Resources' Ordners ist: ");
    if (!resources) {
        print(noResources);
    } else if (auto names = fileManager->contentsOfDirectoryNames(*resources, &error)) {
        print(consoleList(*names));
    } else {
        say(error);
    }
    print("Komplette Struktur des 'Resources' Ordners ist: ");
    const auto subpaths = resources ? fileManager->subpathsOfDirectory(*resources) : std::nullopt;
    print(subpaths ? consoleList(*subpaths) : "empty (subpaths)");
    print("Alle Pfade des 'Resources' Ordners sind: ");
    if (!resources) {
        print(noResources);
    } else if (auto paths = fileManager->subpathsOfDirectory(*resources, &error)) {
        print(consoleList(*paths));
    } else {
        say(error);
    }
    print("Die Einzeluntersuchung der 'Resources' Ordners ergab folgendes: ");
    if (auto walk = resources ? fileManager->enumerator(*resources) : nullptr) {
        while (auto entry = walk->nextObject()) examineFile(*entry, resources->string());
    }
    print("empty (object)");
    if (resources) enumerate(resources->string());

    print("Alle *.png Dateien im 'Resources' Ordners sind: ");
    std::vector<std::string> images;
    if (resources) {
        for (const auto& image : platform::Bundle::pathsForResources("png", *resources)) images.push_back(image.string());
    }
    print(consoleList(images));

    print("Folgende globale Ordner sind definiert: ");
    for (const auto& row : folderRows) {
        const auto urls = defaultFileManager->urls(row.directory);
        print(row.label);
        print(urlList(urls));
    }
}

void FileEnumerator::downloadFile(const std::string& url) {
    say("Download von " + inQuotes(url) + " wurde gestartet.");
    const auto container = platform::StandardPaths::applicationGroupContainer();
    if (!container) {
        print("FEHLER: Die App-Gruppe '" + std::string(platform::StandardPaths::applicationGroupIdentifier) +
              "' hat keinen Container.");
        return;
    }
    const URL destination = *container / "download.zip";
    platform::DispatchQueue::main().asyncAfter(downloadDelay, [url, destination] {
        platform::URLRequest request;
        request.url = url;
        request.maximumBodySize = maximumDownloadSize;
        auto task = platform::URLSession::shared().dataTask(
            std::move(request), [url, destination](auto data, auto response, auto error) {
                if (data && !error) {
                    if (response && response->isHTTP) {
                        storeDownload(url, *data, response->statusCode, destination);
                    } else {
                        say("FEHLER: Die Antwort auf " + inQuotes(url) +
                            " kommt von keinem HTTP-Server, die Datei wird nicht gespeichert.");
                    }
                } else {
                    // The transfer's own text may hold the address: shown, as it comes from outside.
                    say("FEHLER: Während des Downloads der Datei (" + inQuotes(url) +
                        ") ist folgender Fehler aufgetreten: " +
                        (error ? Console::shown(error->localizedDescription())
                               : std::string("(keine Beschreibung verfügbar)")));
                }
                print("Asynchroner Download...");
            });
        task->resume();
    });
}
