#pragma once

#include "platform/foundation/Bundle.h"
#include "tests/support/ChildProcesses.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <string>
#include <vector>

namespace app_test {

// The file URL of a page in the bundle's help folder, as the help view is given it.
inline std::string helpURL(const std::string& relative) {
    return "file://" + (*platform::Bundle::mainBundle().resourceURL() / "help").string() + "/" + relative;
}

// Serves Qt's loop, where the help program's messages arrive, until `done` or the deadline.
inline bool serveHelpProgramUntil(const std::function<bool()>& done, int seconds = 60) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// The renderers of a help program's pages: its engine forks them from a zygote (the
// command line they keep is the zygote's) or starts them as renderers.
inline std::vector<pid_t> renderersOf(pid_t program) {
    std::vector<pid_t> found, next{program};
    while (!next.empty()) {
        const pid_t process = next.back();
        next.pop_back();
        const bool zygote = test_support::commandLineOf(process).find("--type=zygote") != std::string::npos;
        for (pid_t child : test_support::childrenOf(process)) {
            next.push_back(child);
            if ((zygote || test_support::commandLineOf(child).find("--type=renderer") != std::string::npos) &&
                !test_support::hasEnded(child))
                found.push_back(child);
        }
    }
    return found;
}

} // namespace app_test
