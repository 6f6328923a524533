#pragma once

#include <cstdint>
#include <string>

// What the preset browser reports to the screen that presented it.
class FileViewControllerPresetsDelegate {
public:
    virtual ~FileViewControllerPresetsDelegate() = default;
    // A preset or full-state file was chosen; the browser is still on screen.
    virtual void onPresetFileSelect(std::int64_t index, const std::string& path) = 0;
    // Save, Import and Export arrive once the browser is gone.
    virtual void onPresetFileSave() = 0;
    virtual void onPresetFileImport() = 0;
    virtual void onPresetFileExport(const std::string& file) = 0;
};
