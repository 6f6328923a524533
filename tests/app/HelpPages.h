#pragma once

#include "platform/foundation/Bundle.h"

#include <string>

namespace app_test {

// The file URL of a page in the bundle's help folder, as the help view is given it.
inline std::string helpURL(const std::string& relative) {
    return "file://" + (*platform::Bundle::mainBundle().resourceURL() / "help").string() + "/" + relative;
}

} // namespace app_test
