#pragma once

#include <optional>
#include <string>

namespace platform {

// What a navigation's decisions speak of; the web view and the help program
// that hosts its page share them.
enum class WKNavigationActionPolicy { cancel, allow };
enum class WKNavigationResponsePolicy { cancel, allow };
enum class WKNavigationType { linkActivated, formSubmitted, backForward, reload, redirect, other };

struct WKNavigationAction {
    std::optional<std::string> requestURL;
    WKNavigationType navigationType = WKNavigationType::other;
};

struct WKNavigationResponse {
    std::optional<std::string> responseURL;
};

} // namespace platform
