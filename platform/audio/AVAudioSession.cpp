/*
 * Keeps one process-wide active flag and an optional injected error; both setters consult that
 * error first, so a failing call leaves the flag as it was.
 */
#include "platform/audio/AVAudioSession.h"

AVAudioSession& AVAudioSession::sharedInstance() {
    static AVAudioSession session;
    return session;
}

bool AVAudioSession::fail(NSError* outError) const {
    // Reporting the error does not use it up: calls go on failing until it is cleared.
    if (!failure_)
        return false;
    if (outError)
        *outError = *failure_;
    return true;
}

bool AVAudioSession::setCategory(const std::string&, const std::string&, unsigned, NSError* outError) {
    return !fail(outError);
}

bool AVAudioSession::setActive(bool active, unsigned, NSError* outError) {
    if (fail(outError))
        return false;
    active_ = active;
    return true;
}

void AVAudioSession::setFailureForTesting(std::optional<NSError> failure) { failure_ = std::move(failure); }
