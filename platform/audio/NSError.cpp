/*
 * Stores an error's parts as given and composes its readable texts on each call, so an empty
 * description stays empty in the object.
 */
#include "platform/audio/NSError.h"

#include <utility>

NSError::NSError(std::string domain, NSInteger code, std::string localizedDescription)
    : domain_(std::move(domain)), code_(code), localizedDescription_(std::move(localizedDescription)) {}

NSError NSError::status(OSStatus code, std::string localizedDescription) {
    return NSError(NSOSStatusErrorDomain, code, std::move(localizedDescription));
}

std::string NSError::localizedDescription() const {
    if (!localizedDescription_.empty())
        return localizedDescription_;
    // status(-50) without a text ends in "(NSOSStatusErrorDomain error -50.)".
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string NSError::description() const {
    // Goes through the method, not the field, so the quotes are never empty.
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
}
