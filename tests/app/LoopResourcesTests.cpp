#include "platform/audio/AVAudioFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

// The loops the build generates: every draw of 1 to 80 finds a stereo file at
// the output's rate that sounds and joins its start without a jump.
TEST(LoopResources, EveryLoopIsStereoAudibleAndSeamless) {
    for (int number = 1; number <= 80; ++number) {
        SCOPED_TRACE(number);
        NSError error;
        auto file = AVAudioFile::openForReading(std::filesystem::path(KOV_RESOURCES_FOLDER) /
                                                    (std::to_string(number) + ".flac"),
                                                &error);
        ASSERT_TRUE(file) << error.description();
        EXPECT_EQ(file->processingFormat()->sampleRate(), 48000.0);
        ASSERT_EQ(file->processingFormat()->channelCount(), 2u);
        const auto channels = file->readAllChannels();
        ASSERT_EQ(channels.size(), 2u);
        float peak = 0.0f;
        for (const auto& samples : channels) {
            float largestStep = 0.0f;
            for (std::size_t i = 1; i < samples.size(); ++i) {
                peak = std::max(peak, std::abs(samples[i]));
                largestStep = std::max(largestStep, std::abs(samples[i] - samples[i - 1]));
            }
            // The wrap from the last frame to the first is no larger than the steps inside.
            EXPECT_LE(std::abs(samples.front() - samples.back()), largestStep);
        }
        EXPECT_NEAR(peak, 0.708f, 0.01f);  // about -3 dBFS
    }
}
