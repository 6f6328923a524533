#pragma once

#include "platform/audio/AVAudioFormat.h"
#include "platform/audio/NSError.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

using AVAudioFramePosition = std::int64_t;

// An audio file opened for reading through libsndfile. Its processing format
// is 32-bit float, de-interleaved, at the file's rate and channel count.
class AVAudioFile {
public:
    // nullptr with the error filled in when the file cannot be opened: a sample rate
    // no loop has, named as its header gives it; a file libsndfile will not open
    // because it breaks off or claims more than a loop may last, saying so; else
    // what is wrong with it in a few words of its own (damaged, not audio, an
    // encoding not decoded), never libsndfile's.
    static std::shared_ptr<AVAudioFile> openForReading(const std::filesystem::path& url, NSError* outError = nullptr);
    ~AVAudioFile();
    AVAudioFile(const AVAudioFile&) = delete;
    AVAudioFile& operator=(const AVAudioFile&) = delete;

    const std::filesystem::path& url() const { return url_; }
    const std::shared_ptr<AVAudioFormat>& processingFormat() const { return processingFormat_; }
    // The frame count the file gives (its header, or an Ogg stream's last page). A
    // claim may fall short of the audio or pass it by far. Where the file gives none
    // (an MP3 without a length tag), an estimate until the file was read whole, the
    // frames read from then on; 0 where there is no estimate either.
    AVAudioFramePosition length() const { return length_.load(std::memory_order_relaxed); }

    // Every frame the file holds, to the end of its audio even past a header's count
    // that falls short, one vector per channel, each sized once from the header where
    // it can be. Nothing throws: a file that holds no frames, whose claim passes what
    // a loop may last (refused from the claim before anything is decoded, with the
    // length claimed and the limit), that holds more samples than an audio file may
    // or more than memory takes, whose audio ends before the count it gives (an Ogg
    // stream: before its last page) or whose decoder fails on the way, gives an
    // empty result and the error naming the file and the reason (where the audio
    // broke off and how many frames are missing). A read that sees `cancelled` set
    // ends between two pieces, with an empty result and the error userCanceledErr.
    std::vector<std::vector<float>> readAllChannels(NSError* outError = nullptr,
                                                    const std::atomic<bool>* cancelled = nullptr) const;

private:
    struct Handle;
    AVAudioFile(std::filesystem::path url, std::unique_ptr<Handle> handle);

    std::filesystem::path url_;
    std::unique_ptr<Handle> handle_;
    std::shared_ptr<AVAudioFormat> processingFormat_;
    mutable std::atomic<AVAudioFramePosition> length_{0};
    bool lengthGiven_ = false;  // by the file: a read never changes it
};
