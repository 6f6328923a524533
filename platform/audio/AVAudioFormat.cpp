/*
 * Describes PCM sample formats: checks and builds them, compares them, and renders them as text or
 * as a list of key/value settings. Formats made through create() have had their rate, channel
 * count and sample type checked, and standardFormat() goes the same way with deinterleaved
 * Float32. The settings, the layout and the texts are worked out from the four stored values at
 * each call, so nothing derived has to be kept in step.
 */
#include "platform/audio/AVAudioFormat.h"

#include <cmath>
#include <cstdio>

namespace {

// "%g" keeps six significant digits: 44100 prints as "44100", but 44100.04 does too, and 1234567
// becomes "1.23457e+06". Fit for display, not for reading a value back.
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

std::string description(AVAudioCommonFormat format) {
    switch (format) {
    case AVAudioPCMFormatFloat32: return "pcmFormatFloat32";
    case AVAudioPCMFormatFloat64: return "pcmFormatFloat64";
    case AVAudioPCMFormatInt16: return "pcmFormatInt16";
    case AVAudioPCMFormatInt32: return "pcmFormatInt32";
    case AVAudioOtherFormat: break;
    }
    return "otherFormat";
}

std::string AVAudioChannelLayout::description() const {
    return "<AVAudioChannelLayout: layoutTag = 0x" + [this] {
        char text[16];
        // The count is ORed into the tag, so it shows as it is only where the tag leaves those
        // bits clear.
        std::snprintf(text, sizeof text, "%x", layoutTag | channelCount);
        return std::string(text);
    }() + ", " + std::to_string(channelCount) + " channels>";
}

std::optional<double> AVAudioFormatSettings::valueForKey(const std::string& key) const {
    for (const auto& [name, value] : entries)
        if (name == key)
            return value;
    return std::nullopt;
}

std::string AVAudioFormatSettings::description() const {
    std::string text = "{\n";
    for (const auto& [name, value] : entries)
        text += "    " + name + " = " + number(value) + ";\n";
    return text + "}";
}

// Checks nothing and keeps `interleaved` as given; the rules are applied in create().
AVAudioFormat::AVAudioFormat(AVAudioCommonFormat commonFormat, double sampleRate, AVAudioChannelCount channels,
                             bool interleaved)
    : commonFormat_(commonFormat), sampleRate_(sampleRate), channelCount_(channels), interleaved_(interleaved) {}

std::shared_ptr<AVAudioFormat> AVAudioFormat::standardFormat(double sampleRate, AVAudioChannelCount channels) {
    return create(AVAudioPCMFormatFloat32, sampleRate, channels, false);
}

std::shared_ptr<AVAudioFormat> AVAudioFormat::create(AVAudioCommonFormat commonFormat, double sampleRate,
                                                     AVAudioChannelCount channels, bool interleaved) {
    // Written as a negation around isfinite, so that NaN and infinity are refused along with zero
    // and negative rates.
    if (!(std::isfinite(sampleRate) && sampleRate > 0.0) || channels == 0 || commonFormat == AVAudioOtherFormat)
        return nullptr;
    // One channel has nothing to interleave, so mono is stored as deinterleaved whatever was
    // asked; otherwise isEqual() would tell two identical mono formats apart.
    return std::make_shared<AVAudioFormat>(commonFormat, sampleRate, channels, interleaved && channels > 1);
}

std::optional<AVAudioChannelLayout> AVAudioFormat::channelLayout() const {
    if (channelCount_ <= 2)
        return std::nullopt;
    return AVAudioChannelLayout{AVAudioChannelLayout::kDiscreteInOrderTag, channelCount_};
}

// Size of one channel's sample, not of a whole frame; Float32 and Int32 share the default.
UInt32 AVAudioFormat::bytesPerSample() const {
    switch (commonFormat_) {
    case AVAudioPCMFormatFloat64: return 8;
    case AVAudioPCMFormatInt16: return 2;
    default: return 4;
    }
}

AVAudioFormatSettings AVAudioFormat::settings() const {
    const bool isFloat = commonFormat_ == AVAudioPCMFormatFloat32 || commonFormat_ == AVAudioPCMFormatFloat64;
    return AVAudioFormatSettings{{
        {"AVFormatIDKey", double(fourCC("lpcm"))},
        {"AVLinearPCMBitDepthKey", double(bytesPerSample() * 8)},
        {"AVLinearPCMIsBigEndianKey", 0.0},
        {"AVLinearPCMIsFloatKey", isFloat ? 1.0 : 0.0},
        {"AVLinearPCMIsNonInterleaved", interleaved_ ? 0.0 : 1.0},
        {"AVNumberOfChannelsKey", double(channelCount_)},
        {"AVSampleRateKey", sampleRate_},
    }};
}

std::string AVAudioFormat::description() const {
    // Indexed by the enum's value, so the order must follow the enum's.
    static const char* const sampleNames[] = {"Other", "Float32", "Float64", "Int16", "Int32"};
    std::string text = "<AVAudioFormat: " + std::to_string(channelCount_) + " ch, " + number(sampleRate_) +
                       " Hz, " + sampleNames[commonFormat_ <= AVAudioPCMFormatInt32 ? NSUInteger(commonFormat_) : 0];
    if (channelCount_ > 1)
        text += interleaved_ ? ", interleaved" : ", deinterleaved";
    return text + ">";
}

// Rates are compared exactly, so formats with the same description() may still differ.
bool AVAudioFormat::isEqual(const AVAudioFormat& other) const {
    return commonFormat_ == other.commonFormat_ && sampleRate_ == other.sampleRate_ &&
           channelCount_ == other.channelCount_ && interleaved_ == other.interleaved_;
}
