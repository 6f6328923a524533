#include "platform/audio/AVAudioFile.h"

#include "platform/foundation/ByteCountFormatter.h"
#include "platform/foundation/FileManager.h"

#include <sndfile.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <string>

namespace {
constexpr NSInteger kFileOpenError = -43;
constexpr NSInteger kFileReadError = -36;
// Frames decoded per step of a whole read.
constexpr std::size_t kReadFrames = 16384;
}

struct AVAudioFile::Handle {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    mutable std::mutex mutex;  // reads seek the one handle
    ~Handle() {
        if (file)
            sf_close(file);
    }
};

std::shared_ptr<AVAudioFile> AVAudioFile::openForReading(const std::filesystem::path& url, NSError* outError) {
    auto handle = std::make_unique<Handle>();
    // The library reads from the descriptor the file manager checked: a FIFO or a
    // file beyond any real loop's size never reaches it.
    std::string error;
    const int descriptor = platform::FileManager::defaultManager().openForReading(url, platform::FileKind::audioFile, &error);
    if (descriptor < 0) {
        if (outError)
            *outError = NSError("NSOSStatusErrorDomain", kFileOpenError, error);
        return nullptr;
    }
    handle->file = sf_open_fd(descriptor, SFM_READ, &handle->info, SF_TRUE);
    if (!handle->file || handle->info.channels <= 0 || handle->info.samplerate <= 0) {
        if (outError)
            *outError = NSError("NSOSStatusErrorDomain", kFileOpenError,
                                "Could not read \"" + url.string() + "\": " + sf_strerror(handle->file));
        return nullptr;
    }
    return std::shared_ptr<AVAudioFile>(new AVAudioFile(url, std::move(handle)));
}

AVAudioFile::AVAudioFile(std::filesystem::path url, std::unique_ptr<Handle> handle)
    : url_(std::move(url)), handle_(std::move(handle)) {
    processingFormat_ = AVAudioFormat::standardFormat(handle_->info.samplerate,
                                                      static_cast<AVAudioChannelCount>(handle_->info.channels));
    length_ = handle_->info.frames;
}

AVAudioFile::~AVAudioFile() = default;

std::vector<std::vector<float>> AVAudioFile::readAllChannels(NSError* outError) const {
    const auto refuse = [&](const std::string& reason) {
        if (outError)
            *outError = NSError("NSOSStatusErrorDomain", kFileReadError,
                                "Could not read \"" + url_.string() + "\": " + reason);
        return std::vector<std::vector<float>>{};
    };
    // The header's frame count is a claim (FLAC's 0 means "unknown"), never a size:
    // the file is read in pieces to its end, and its samples must fit an audio file's limit.
    try {
        std::lock_guard lock(handle_->mutex);
        const auto channels = static_cast<std::size_t>(handle_->info.channels);
        const std::uint64_t limit = platform::maximumFileSize(platform::FileKind::audioFile);
        if (sf_seek(handle_->file, 0, SEEK_SET) < 0)
            return refuse(sf_strerror(handle_->file));
        std::vector<float> interleaved(kReadFrames * channels);
        std::vector<std::vector<float>> result(channels);
        std::size_t frames = 0;
        for (;;) {
            const sf_count_t read = sf_readf_float(handle_->file, interleaved.data(), sf_count_t(kReadFrames));
            if (read <= 0)
                break;
            if ((frames + std::size_t(read)) * channels * sizeof(float) > limit)
                return refuse("More samples than the " +
                              platform::ByteCountFormatter::fileString(std::int64_t(limit)) +
                              " an audio file may hold");
            for (std::size_t channel = 0; channel < channels; ++channel) {
                std::vector<float>& samples = result[channel];
                samples.resize(frames + std::size_t(read));
                for (std::size_t frame = 0; frame < std::size_t(read); ++frame)
                    samples[frames + frame] = interleaved[frame * channels + channel];
            }
            frames += std::size_t(read);
        }
        if (sf_error(handle_->file) != SF_ERR_NO_ERROR)
            return refuse(sf_strerror(handle_->file));
        if (frames == 0)
            return refuse("The file holds no audio");
        return result;
    } catch (const std::bad_alloc&) {
        return refuse("Not enough memory for its samples");
    }
}
