#include "platform/audio/AVAudioFile.h"

#include "platform/audio/SoundFileSource.h"

#include "platform/foundation/ByteCountFormatter.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"

#include <sndfile.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

namespace {
constexpr NSInteger kFileOpenError = -43;
constexpr NSInteger kFileReadError = -36;
constexpr NSInteger kUserCanceledError = -128;
// Frames decoded per step of a whole read.
constexpr std::size_t kReadFrames = 16384;
// No audio file this reader takes holds more frames per channel than this many per
// byte (8-bit PCM: 1; FLAC: about 4 at its best on music), so a header's claim
// beyond it is not trusted to size the storage; silence compressed further grows it.
constexpr std::uint64_t kPlausibleFramesPerByte = 8;
// The rates a loop may have: from speech recorders' lowest to the highest any
// interface plays.
constexpr double kLowestLoopRate = 1000;
constexpr double kHighestLoopRate = 768000;

// A rate as people write it: whole hertz without decimals.
std::string hertzText(double rate) {
    if (std::isfinite(rate) && rate == std::floor(rate) && std::fabs(rate) < 1e15)
        return std::to_string(static_cast<long long>(rate));
    return std::to_string(rate);
}

// A length as people write it: "3 h 0 min", "1 h 33 min 12 s", "4 min 5 s", "12 s".
std::string durationText(double seconds) {
    const auto whole = static_cast<std::uint64_t>(std::floor(seconds));
    const std::uint64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    std::string text;
    if (hours > 0)
        text = std::to_string(hours) + " h " + std::to_string(minutes) + " min";
    else if (minutes > 0)
        text = std::to_string(minutes) + " min";
    if (rest > 0 || text.empty())
        text += (text.empty() ? "" : " ") + std::to_string(rest) + " s";
    return text;
}

// The most frames a loop of `channels` may hold: its samples, as floats, within an audio file's limit.
std::uint64_t loopFrameLimit(std::size_t channels) {
    return platform::maximumFileSize(platform::FileKind::audioFile) / (channels * sizeof(float));
}

// "its header" at the start of a sentence.
std::string capitalized(std::string text) {
    if (!text.empty())
        text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// Why a claim of more frames than a loop may hold is refused; empty when it fits.
std::string overlongClaim(const AudioFileHeader& header, std::uint64_t claim, std::size_t channels, double rate) {
    const std::uint64_t limit = loopFrameLimit(channels);
    if (claim <= limit)
        return {};
    return capitalized(header.claimant()) + " gives " + durationText(double(claim) / rate) +
           "; a loop may last at most " + durationText(double(limit) / rate) + " (" + std::to_string(channels) +
           (channels == 1 ? " channel at " : " channels at ") + hertzText(rate) + " Hz)";
}

// Why audio that ends before its claim is refused: what came, what the claim gives.
std::string breaksOff(std::uint64_t frames, std::uint64_t claim, const AudioFileHeader& header) {
    return "The audio breaks off after " + std::to_string(frames) + " of the " + std::to_string(claim) + " frames " +
           header.claimant() + " gives (" + std::to_string(claim - frames) + " missing)";
}

// Why libsndfile would not open a file, in words of what is wrong with the loop.
std::string openFailure(int code, const AudioFileHeader& header) {
    using Container = AudioFileHeader::Container;
    static const std::pair<Container, const char*> kNames[] = {
        {Container::wav, "WAV"}, {Container::w64, "W64"},  {Container::aiff, "AIFF"}, {Container::caf, "CAF"},
        {Container::flac, "FLAC"}, {Container::ogg, "Ogg"}, {Container::mpeg, "MPEG"}, {Container::au, "AU"},
    };
    if (code == SF_ERR_UNSUPPORTED_ENCODING)
        return "Its audio is in an encoding that cannot be decoded";
    for (const auto& [container, name] : kNames)
        if (header.container() == container)
            return std::string("The file is damaged or breaks off: its ") + name + " audio cannot be read";
    return "It is no audio file in a format that can be read";
}

// What libsndfile's log says a FLAC decoder failed on, in words; empty when it did not.
std::string decoderFailure(SNDFILE* file) {
    std::string log(8192, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), int(log.size()));
    const std::size_t at = log.find("ERROR : ");
    if (at == std::string::npos)
        return {};
    const std::string status = log.substr(at + 8, log.find('\n', at) - at - 8);
    static const std::pair<const char*, const char*> kWords[] = {
        {"LOST_SYNC", "the decoder lost its place in the stream"},
        {"BAD_HEADER", "a frame's header is damaged"},
        {"FRAME_CRC_MISMATCH", "a frame fails its checksum"},
        {"UNPARSEABLE_STREAM", "the stream cannot be parsed"},
    };
    for (const auto& [name, words] : kWords)
        if (status.find(name) != std::string::npos)
            return words;
    return status;
}
}

struct AVAudioFile::Handle {
    std::unique_ptr<SoundFileSource> source;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    bool read = false;  // frames were decoded since the file was opened
    mutable std::mutex mutex;  // reads seek the one handle
    ~Handle() {
        if (file)
            sf_close(file);
    }
    // Back to the first frame. A file just opened stands there; one that cannot
    // seek there (GSM 6.10, a FLAC stream cut short) is opened anew to be read again.
    bool rewind() {
        if (file == nullptr)
            return false;
        const bool fresh = !read;
        read = true;
        if (fresh || (info.seekable && sf_seek(file, 0, SEEK_SET) >= 0))
            return true;
        sf_close(file);
        source->rewind();
        SF_INFO again{};
        file = sf_open_virtual(SoundFileSource::io(), SFM_READ, &again, source.get());
        return file != nullptr && again.channels == info.channels;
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
    handle->source = std::make_unique<SoundFileSource>(descriptor);
    handle->file = sf_open_virtual(SoundFileSource::io(), SFM_READ, &handle->info, handle->source.get());
    const auto refuse = [&](const std::string& reason) {
        if (outError)
            *outError =
                NSError("NSOSStatusErrorDomain", kFileOpenError,
                        "Could not read " + platform::Console::quoted(url.string(), '"') + ": " + reason);
        return nullptr;
    };
    // The header's own rate, where libsndfile would clamp it or refuse it in its words.
    const AudioFileHeader& header = handle->source->header();
    const bool opened = handle->file && handle->info.channels > 0 && handle->info.samplerate > 0;
    if (const auto rate = header.declaredRate().value_or(opened ? handle->info.samplerate : kLowestLoopRate);
        !(rate >= kLowestLoopRate && rate <= kHighestLoopRate))
        return refuse("Its header gives a sample rate of " + hertzText(rate) + " Hz; a loop's rate lies between " +
                      hertzText(kLowestLoopRate) + " and " + hertzText(kHighestLoopRate) + " Hz");
    if (!opened) {
        // A file libsndfile will not open (a CAF cut short or claiming too much): its
        // claim against the limit and against what its bytes hold.
        const auto claim = header.claimedFrames(0);
        const auto there = header.framesInFile();
        const auto channels = header.declaredChannels().value_or(0);
        const std::string overlong = claim && channels > 0 && header.declaredRate()
                                         ? overlongClaim(header, *claim, channels, *header.declaredRate())
                                         : std::string();
        if (!overlong.empty())
            return refuse(overlong);
        if (claim && there && *there < *claim)
            return refuse(breaksOff(*there, *claim, header));
        return refuse(openFailure(sf_error(handle->file), header));
    }
    return std::shared_ptr<AVAudioFile>(new AVAudioFile(url, std::move(handle)));
}

AVAudioFile::AVAudioFile(std::filesystem::path url, std::unique_ptr<Handle> handle)
    : url_(std::move(url)), handle_(std::move(handle)) {
    processingFormat_ = AVAudioFormat::standardFormat(handle_->info.samplerate,
                                                      static_cast<AVAudioChannelCount>(handle_->info.channels));
    const sf_count_t counted = handle_->info.frames;
    const auto claim = handle_->source->header().claimedFrames(counted);
    // Without a claim, libsndfile's count where it has one (an MP3's estimate); a FLAC
    // count of 0 and an open Ogg stream give none.
    const bool counts = counted < SF_COUNT_MAX && !handle_->source->header().flacCount();
    lengthGiven_ = claim.has_value();
    // A claim beyond what a position holds stays the largest one: it is refused when read.
    length_ = claim ? AVAudioFramePosition(std::min<std::uint64_t>(*claim, INT64_MAX)) : counts ? counted : 0;
}

AVAudioFile::~AVAudioFile() = default;

std::vector<std::vector<float>> AVAudioFile::readAllChannels(NSError* outError, const std::atomic<bool>* cancelled) const {
    const auto refuse = [&](const std::string& reason, NSInteger code = kFileReadError) {
        if (outError)
            *outError = NSError("NSOSStatusErrorDomain", code,
                                "Could not read " + platform::Console::quoted(url_.string(), '"') + ": " + reason);
        return std::vector<std::vector<float>>{};
    };
    // The header's frame count is a claim, never a limit: the file is read in pieces
    // to the end of its audio, into storage sized from the claim where it is within an
    // audio file's limit, and its samples must fit that limit.
    try {
        std::lock_guard lock(handle_->mutex);
        const auto channels = static_cast<std::size_t>(handle_->info.channels);
        const std::uint64_t limit = platform::maximumFileSize(platform::FileKind::audioFile);
        const std::size_t limitFrames = std::size_t(loopFrameLimit(channels));
        const auto tooMany = [&] {
            return refuse("More samples than the " + platform::ByteCountFormatter::fileString(std::int64_t(limit)) +
                          " an audio file may hold");
        };
        // A claim beyond the limit is refused from the header, before anything is
        // decoded; a claim that falls short of the file still reads it whole.
        const AudioFileHeader& header = handle_->source->header();
        const auto claim = header.claimedFrames(handle_->info.frames);
        if (const std::string overlong = claim ? overlongClaim(header, *claim, channels, handle_->info.samplerate) : "";
            !overlong.empty())
            return refuse(overlong);
        if (!handle_->rewind())
            return refuse("It cannot be read a second time from its start");
        const std::uint64_t plausible =
            std::min<std::uint64_t>(limitFrames, handle_->source->size() * kPlausibleFramesPerByte / channels);
        const AVAudioFramePosition length = length_.load(std::memory_order_relaxed);
        const std::size_t claimed = length > 0 ? std::size_t(std::min<std::uint64_t>(std::uint64_t(length), plausible))
                                                : std::size_t(plausible / kPlausibleFramesPerByte);
        // Reserved, not filled: each piece is appended once, and only a file that
        // holds more than its header claims makes the vectors grow.
        std::vector<std::vector<float>> result(channels);
        for (auto& samples : result)
            samples.reserve(std::max(claimed, kReadFrames));
        std::vector<float> interleaved(kReadFrames * channels);
        std::vector<float> piece(kReadFrames);
        std::size_t frames = 0;
        for (;;) {
            if (cancelled && cancelled->load(std::memory_order_relaxed))
                return refuse("The read was cancelled", kUserCanceledError);
            // A codec that packs frames in blocks ends with its last whole block, and
            // with the frame count its file gives where that block is padded.
            const std::uint64_t most = header.wholeBlockFrames().value_or(UINT64_MAX);
            const std::size_t wanted = frames < most ? std::size_t(std::min<std::uint64_t>(kReadFrames, most - frames)) : 0;
            const sf_count_t read = wanted > 0 ? sf_readf_float(handle_->file, interleaved.data(), sf_count_t(wanted)) : 0;
            if (read <= 0)
                break;
            if (frames + std::size_t(read) > limitFrames)
                return tooMany();
            for (std::size_t channel = 0; channel < channels; ++channel) {
                const float* from = interleaved.data() + channel;
                for (std::size_t frame = 0; frame < std::size_t(read); ++frame)
                    piece[frame] = from[frame * channels];
                result[channel].insert(result[channel].end(), piece.begin(), piece.begin() + read);
            }
            frames += std::size_t(read);
        }
        // Audio that ends before its file's count, or where the decoder fails,
        // broke off: one rule for every format, with what is missing.
        std::string failure = decoderFailure(handle_->file);
        if (failure.empty() && sf_error(handle_->file) != SF_ERR_NO_ERROR)
            failure = "the decoder stopped at damaged audio";
        if (claim && *claim > frames)
            return refuse(breaksOff(frames, *claim, header) + (failure.empty() ? "" : ": " + failure));
        if (!failure.empty())
            return refuse("The audio breaks off after " + std::to_string(frames) + " frames: " + failure);
        if (header.endsWithoutLastPage(handle_->info.frames))
            return refuse("The audio breaks off after " + std::to_string(frames) +
                          " frames: the stream ends without its last page");
        if (frames == 0) {
            if (const auto following = header.bytesAfterEmptyData())
                return refuse("The header gives its audio data a size of 0, yet " + std::to_string(*following) +
                              " bytes follow");
            return refuse("The file holds no audio");
        }
        for (auto& samples : result)
            if (samples.capacity() > frames + frames / 8)
                samples.shrink_to_fit();
        if (!lengthGiven_)
            length_.store(AVAudioFramePosition(frames), std::memory_order_relaxed);
        return result;
    } catch (const std::bad_alloc&) {
        return refuse("Not enough memory for its samples");
    }
}
