#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>

class SoundFileSource;

// What a container says of its audio where libsndfile keeps it to itself or
// mends it on the quiet: the frames its header gives (libsndfile counts the
// bytes there are) and the sample rate it declares (libsndfile clamps an
// impossible one, or refuses it in words of its own). The one place that knows
// each container's fields; where libsndfile's own count is the file's claim (an
// MP3's length tag, an Ogg stream's last page), it takes that.
class AudioFileHeader {
public:
    enum class Container { other, wav, w64, aiff, caf, flac, ogg, mpeg, au };

    AudioFileHeader() = default;
    // Reads the header's fields from the file's bytes; nothing past them.
    explicit AudioFileHeader(const SoundFileSource& bytes);

    Container container() const { return container_; }
    // The frames the file gives, with libsndfile's count (SF_INFO::frames) at hand;
    // none where the file leaves its length open (a WAV data size of 0 or of
    // 0xFFFFFFFF, which recorders that never come back to their header write, an AU
    // data size of 0xFFFFFFFF, which a writer to a pipe leaves, a FLAC count of 0,
    // an MP3 without a length tag, an Ogg stream without its last page).
    std::optional<std::uint64_t> claimedFrames(sf_count_t libraryFrames) const;
    // Where that claim stands, for a sentence: "its header", or an Ogg stream's "its last page".
    const char* claimant() const;
    // An Ogg stream that ends before the page that closes it: cut short.
    bool endsWithoutLastPage(sf_count_t libraryFrames) const;
    // The sample rate the header declares, where libsndfile may not pass it on as it stands.
    std::optional<double> declaredRate() const { return rate_; }
    // The channels the header declares, beside that rate.
    std::optional<unsigned> declaredChannels() const { return channels_; }
    // The frames the bytes after the header hold, where every frame takes the same bytes.
    std::optional<std::uint64_t> framesInFile() const { return framesInFile_; }
    // For a codec that packs frames in blocks (ADPCM, GSM 6.10): the frames the
    // file's whole blocks hold, a block cut short holding none, and no more than
    // the count of frames the file gives (the last block's padding is no audio).
    // The decoder reads a block cut short as whole, from bytes that are not there.
    std::optional<std::uint64_t> wholeBlockFrames() const { return wholeBlockFrames_; }
    // For a file whose header gives its audio a size of 0 (WAV, W64, AU, AIFC): the
    // bytes that follow where the audio starts.
    std::optional<std::uint64_t> bytesAfterEmptyData() const { return bytesAfterEmptyData_; }

    // FLAC: "fLaC", then the STREAMINFO block's 4-byte header, then its fields; the
    // 20-bit rate starts at byte 18, the 36-bit total-samples field takes the low
    // half of byte 21 and bytes 22 to 25.
    static constexpr std::int64_t kFlacRateStart = 18;
    static constexpr std::int64_t kFlacCountStart = 21;
    static constexpr std::int64_t kFlacCountEnd = 26;
    // The STREAMINFO sample count of a FLAC stream (0: unknown).
    std::optional<std::uint64_t> flacCount() const {
        return container_ == Container::flac ? frames_ : std::nullopt;
    }

    // The bytes libsndfile is shown in place of the file's, `bytes` read from
    // `start` on: a FLAC header's sample count as unknown (a claim, where the
    // decoder would stop), a CAF data size of -1 (to the end, which the format
    // allows and libsndfile refuses) as the bytes that follow.
    void correct(unsigned char* bytes, std::int64_t start, std::int64_t count) const;

private:
    void readWave(const SoundFileSource& bytes, bool sixtyFour);
    void readAiff(const SoundFileSource& bytes);
    void readCaf(const SoundFileSource& bytes);
    void readFlac(const SoundFileSource& bytes);
    void readMpeg(const SoundFileSource& bytes);
    void readAu(const SoundFileSource& bytes, bool bigEndian);

    Container container_ = Container::other;
    std::optional<std::uint64_t> frames_;
    std::optional<double> rate_;
    std::optional<unsigned> channels_;
    std::optional<std::uint64_t> framesInFile_;
    std::optional<std::uint64_t> bytesAfterEmptyData_;
    std::optional<std::uint64_t> wholeBlockFrames_;
    bool mpegLengthTag_ = false;
    std::int64_t correctionAt_ = 0;
    std::int64_t correctionLength_ = 0;  // 0: none
    unsigned char correction_[8] = {};
};
