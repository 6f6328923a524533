#pragma once

#include "platform/foundation/FileManager.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The process's standard folders, set by getPaths(). sharedURLAudio and
// sharedURLMIDI are part of the set but nothing gives them a value.
extern std::optional<platform::URL> documentsURL;
extern std::optional<platform::URL> resourcesURL;
extern std::optional<platform::URL> sharedURLAudio;
extern std::optional<platform::URL> sharedURLMIDI;

// Makes sure a folder exists at the path, creating missing intermediate folders.
// True when a folder is there now. False, after printing the reason through
// debugprint, when it could not be created, and also when something that is not
// a folder (a regular file) already sits at the path: the caller is about to put
// files into it, which would fail later and more obscurely.
bool ensureDirectoryExists(const platform::URL& url);

// Sets documentsURL and resourcesURL from the standard folders and prints both
// through safeprint.
void getPaths();

// True when something is at the path, also a link that leads nowhere: its read
// then says why.
bool itemExists(const platform::URL& url);

// The contents of a file the user handed the program, read through the file
// manager's checks, an empty file refused as well. On failure `reason` names the
// file and what was wrong with it.
std::optional<std::vector<std::uint8_t>> readNonEmpty(const platform::URL& url, platform::FileKind kind,
                                                      std::string& reason);

// The format of a property list's bytes as messages name it: "binary" for a list
// that begins with the binary header (of any version), else "XML".
const char* propertyListFormatName(std::span<const std::uint8_t> bytes);
