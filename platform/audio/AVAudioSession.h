#pragma once

#include "platform/audio/NSError.h"

#include <optional>
#include <string>

// The application's audio session. This system has nothing to negotiate, so
// every call succeeds, unless a test makes it fail.
class AVAudioSession {
public:
    static AVAudioSession& sharedInstance();

    bool setCategory(const std::string& category, const std::string& mode, unsigned options, NSError* outError = nullptr);
    bool setActive(bool active, unsigned options, NSError* outError = nullptr);
    bool isActive() const { return active_; }

    // Tests: the next calls fail with this error (none: they succeed again).
    void setFailureForTesting(std::optional<NSError> failure);

private:
    bool fail(NSError* outError) const;

    bool active_ = false;
    std::optional<NSError> failure_;
};

inline const std::string AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline const std::string AVAudioSessionModeDefault = "AVAudioSessionModeDefault";
