#pragma once

#include "platform/audio/AVAudioFormat.h"
#include "platform/audio/NSError.h"

#include <filesystem>
#include <memory>
#include <cstdint>
#include <vector>

using AVAudioFramePosition = std::int64_t;

// An audio file opened for reading through libsndfile. Its processing format
// is 32-bit float, de-interleaved, at the file's rate and channel count.
class AVAudioFile {
public:
    // nullptr with the error (libsndfile's text) filled in when the file cannot be opened.
    static std::shared_ptr<AVAudioFile> openForReading(const std::filesystem::path& url, NSError* outError = nullptr);
    ~AVAudioFile();
    AVAudioFile(const AVAudioFile&) = delete;
    AVAudioFile& operator=(const AVAudioFile&) = delete;

    const std::filesystem::path& url() const { return url_; }
    const std::shared_ptr<AVAudioFormat>& processingFormat() const { return processingFormat_; }
    AVAudioFramePosition length() const { return length_; }

    // Every frame of the file, one vector per channel; empty when reading fails.
    std::vector<std::vector<float>> readAllChannels() const;

private:
    struct Handle;
    AVAudioFile(std::filesystem::path url, std::unique_ptr<Handle> handle);

    std::filesystem::path url_;
    std::unique_ptr<Handle> handle_;
    std::shared_ptr<AVAudioFormat> processingFormat_;
    AVAudioFramePosition length_ = 0;
};
