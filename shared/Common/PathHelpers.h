#pragma once

#include "platform/foundation/FileManager.h"

#include <optional>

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
