/*
 * Answers format queries for the mixer's output and for both sides of the output node with one
 * shared 48000 Hz stereo format; buses other than 0 get nullptr.
 */
#include "platform/audio/AVAudioMixerNode.h"

namespace {
const std::shared_ptr<AVAudioFormat>& outputFormat() {
    // Built once, on the first query, by thread-safe static initialisation.
    static const auto format =
        AVAudioFormat::standardFormat(AVAudioOutputNode::kSampleRate, AVAudioOutputNode::kChannels);
    return format;
}
} // namespace

std::shared_ptr<AVAudioFormat> AVAudioMixerNode::outputFormatForBus(AVAudioNodeBus bus) const {
    return bus == 0 ? outputFormat() : nullptr;
}

std::shared_ptr<AVAudioFormat> AVAudioOutputNode::inputFormatForBus(AVAudioNodeBus bus) const {
    return bus == 0 ? outputFormat() : nullptr;
}

std::shared_ptr<AVAudioFormat> AVAudioOutputNode::outputFormatForBus(AVAudioNodeBus bus) const {
    return bus == 0 ? outputFormat() : nullptr;
}
