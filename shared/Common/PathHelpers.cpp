/*
 * Finds the program's directories and offers small file checks and reads on top of the platform's
 * file manager. Failures come back as false, an empty optional or a reason text, and some are also
 * printed.
 */
#include "shared/Common/PathHelpers.h"

#include "shared/Common/PrintHelpers.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/StandardPaths.h"

#include <algorithm>
#include <string>
#include <string_view>

// These globals have no lock, so getPaths() must finish before another thread reads them. It
// assigns the first two and leaves the shared ones alone.
std::optional<platform::URL> documentsURL;
std::optional<platform::URL> resourcesURL;
std::optional<platform::URL> sharedURLAudio;
std::optional<platform::URL> sharedURLMIDI;

bool ensureDirectoryExists(const platform::URL& url) {
    const auto& files = platform::FileManager::defaultManager();
    bool isDirectory = false;
    if (files.fileExists(url, &isDirectory) && isDirectory) return true;
    // Creating over a regular file fails with the platform's reason, which is reported like any other failure.
    std::string error;
    if (files.createDirectory(url, true, &error)) return true;
    debugprint("ensureDirectoryExists() : ERROR: Creating required directory " +
               platform::Console::quoted(url.string(), '\'') + " failed: " + error);
    return false;
}

// Each call looks both directories up again and overwrites the earlier result, with an empty
// optional if the lookup finds none.
void getPaths() {
    documentsURL = platform::StandardPaths::documentsDirectory();
    if (documentsURL) {
        safeprint("AudioUnitViewController::getPaths() : Audio Unit's documents path is: " +
                  platform::Console::quoted(documentsURL->string(), '\''));
    } else {
        safeprint("AudioUnitViewController::getPaths() : ERROR: Audio Unit's documents path is nil.");
    }
    resourcesURL = platform::StandardPaths::resourcesDirectory();
    if (resourcesURL) {
        safeprint("AudioUnitViewController::getPaths() : Audio Unit's resources path is: " +
                  platform::Console::quoted(resourcesURL->string(), '\''));
    } else {
        safeprint("AudioUnitViewController::getPaths() : ERROR: Audio Unit's resources path is nil.");
    }
}

// Looks at the entry itself without following a final symbolic link, so a link whose target is
// gone still counts as existing. The error code overload keeps a failed lookup from throwing.
bool itemExists(const platform::URL& url) {
    std::error_code code;
    return std::filesystem::exists(std::filesystem::symlink_status(platform::FileManager::defaultManager().resolved(url), code));
}

// An empty file counts as a failure, so a returned vector holds at least one byte. In both failure
// cases the result is nullopt, and `reason` is the place to look for the cause.
std::optional<std::vector<std::uint8_t>> readNonEmpty(const platform::URL& url, platform::FileKind kind,
                                                      std::string& reason) {
    auto bytes = platform::FileManager::defaultManager().readBytes(url, kind, &reason);
    if (bytes && bytes->empty()) {
        reason = "The file " + platform::Console::quoted(url.string(), '"') + " is empty";
        return std::nullopt;
    }
    return bytes;
}

// Decides by the first six bytes alone: anything else, even an empty span, is reported as XML
// without being parsed. The size test comes first so that the comparison cannot read past the end
// of a short span.
const char* propertyListFormatName(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view binaryHeader = "bplist";
    const bool binary = bytes.size() >= binaryHeader.size() &&
                        std::equal(binaryHeader.begin(), binaryHeader.end(), bytes.begin());
    return binary ? "binary" : "XML";
}
