#include "platform/audio/AVAudioFile.h"

#include "platform/foundation/FileManager.h"

#include <sndfile.h>

#include <mutex>

namespace {
constexpr NSInteger kFileOpenError = -43;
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

std::vector<std::vector<float>> AVAudioFile::readAllChannels() const {
    std::lock_guard lock(handle_->mutex);
    const auto channels = static_cast<std::size_t>(handle_->info.channels);
    if (sf_seek(handle_->file, 0, SEEK_SET) < 0)
        return {};
    std::vector<float> interleaved(static_cast<std::size_t>(length_) * channels);
    const sf_count_t read = sf_readf_float(handle_->file, interleaved.data(), length_);
    if (read <= 0)
        return {};
    std::vector<std::vector<float>> result(channels, std::vector<float>(static_cast<std::size_t>(read)));
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(read); ++frame)
        for (std::size_t channel = 0; channel < channels; ++channel)
            result[channel][frame] = interleaved[frame * channels + channel];
    return result;
}
