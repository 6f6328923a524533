#pragma once

#include "platform/foundation/Bundle.h"
#include "platform/web/WKProcessPool.h"
#include "tests/support/ServeHelpProgram.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <string>

namespace app_test {

// The file URL of a page in the bundle's help folder, as the help view is given it.
inline std::string helpURL(const std::string& relative) {
    return "file://" + (*platform::Bundle::mainBundle().resourceURL() / "help").string() + "/" + relative;
}

using test_support::serveHelpProgramUntil;

} // namespace app_test
