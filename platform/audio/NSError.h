#pragma once

#include "platform/audio/AudioTypes.h"

#include <string>

// The error domain of plain status codes.
inline constexpr const char* NSOSStatusErrorDomain = "NSOSStatusErrorDomain";

// An error object as operations that can fail hand it to their caller: a domain,
// a code within it and a text for people.
class NSError {
public:
    NSError() = default;
    NSError(std::string domain, NSInteger code, std::string localizedDescription = {});

    // A status code in the status domain.
    static NSError status(OSStatus code, std::string localizedDescription = {});

    const std::string& domain() const { return domain_; }
    NSInteger code() const { return code_; }
    // The given text, or a generic sentence naming the domain and the code.
    std::string localizedDescription() const;
    // Domain, code and text in one line, for diagnostics.
    std::string description() const;

private:
    std::string domain_;
    NSInteger code_ = 0;
    std::string localizedDescription_;
};
