#pragma once

#include "platform/audio/AudioTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using AVAudioChannelCount = std::uint32_t;
using AVAudioFrameCount = std::uint32_t;

enum AVAudioCommonFormat : NSUInteger {
    AVAudioOtherFormat = 0,
    AVAudioPCMFormatFloat32 = 1,
    AVAudioPCMFormatFloat64 = 2,
    AVAudioPCMFormatInt16 = 3,
    AVAudioPCMFormatInt32 = 4,
};

// Text of a common format, as diagnostics print it ("pcmFormatFloat32").
std::string description(AVAudioCommonFormat format);

// Channel layout of a format with more than two channels: discrete channels in order.
struct AVAudioChannelLayout {
    static constexpr UInt32 kDiscreteInOrderTag = UInt32(147) << 16;

    UInt32 layoutTag = 0;
    AVAudioChannelCount channelCount = 0;

    std::string description() const;
};

// A format's settings as key and number pairs, in a fixed order.
struct AVAudioFormatSettings {
    std::vector<std::pair<std::string, double>> entries;

    std::optional<double> valueForKey(const std::string& key) const;
    std::string description() const;
};

// An immutable linear PCM format. The standard format is de-interleaved 32-bit
// float; creation refuses a rate that is not positive and finite and a channel
// count of 0 (nullptr).
class AVAudioFormat {
public:
    static std::shared_ptr<AVAudioFormat> standardFormat(double sampleRate, AVAudioChannelCount channels);
    static std::shared_ptr<AVAudioFormat> create(AVAudioCommonFormat commonFormat, double sampleRate,
                                                 AVAudioChannelCount channels, bool interleaved);

    double sampleRate() const { return sampleRate_; }
    AVAudioChannelCount channelCount() const { return channelCount_; }
    AVAudioCommonFormat commonFormat() const { return commonFormat_; }
    bool isInterleaved() const { return interleaved_; }
    // De-interleaved 32-bit float.
    bool isStandard() const { return commonFormat_ == AVAudioPCMFormatFloat32 && !interleaved_; }
    std::optional<AVAudioChannelLayout> channelLayout() const;
    AVAudioFormatSettings settings() const;
    // Bytes of one sample of one channel.
    UInt32 bytesPerSample() const;

    // "<AVAudioFormat: 2 ch, 48000 Hz, Float32, deinterleaved>"
    std::string description() const;

    bool isEqual(const AVAudioFormat& other) const;
    bool operator==(const AVAudioFormat& other) const { return isEqual(other); }

    AVAudioFormat(AVAudioCommonFormat commonFormat, double sampleRate, AVAudioChannelCount channels, bool interleaved);

private:
    AVAudioCommonFormat commonFormat_;
    double sampleRate_;
    AVAudioChannelCount channelCount_;
    bool interleaved_;
};
