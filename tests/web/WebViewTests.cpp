#include "platform/foundation/Console.h"
#include "platform/web/WKWebView.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/QtApplication.h"
#include "tests/support/ServeHelpProgram.h"
#include "tests/support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

using namespace platform;

namespace {

// Serves Qt's loop, where the help program's messages arrive.
bool waitFor(const std::function<bool()>& done, int seconds = 60) {
    return test_support::serveHelpProgramUntil(done, seconds);
}

// Keeps each handler so the test answers when it likes.
struct Deciding : WKNavigationDelegate, WKUIDelegate {
    std::vector<std::string> asked;
    std::function<void(WKNavigationActionPolicy)> action;
    std::function<void(WKNavigationResponsePolicy)> response;
    int finished = 0;
    int failed = 0;
    int terminated = 0;
    std::vector<std::string> windows;

    void decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction& a,
                                         std::function<void(WKNavigationActionPolicy)> handler) override {
        asked.push_back("action " + a.requestURL.value_or("-"));
        action = std::move(handler);
    }
    void decidePolicyForNavigationResponse(WKWebView&, const WKNavigationResponse& r,
                                           std::function<void(WKNavigationResponsePolicy)> handler) override {
        asked.push_back("response " + r.responseURL.value_or("-"));
        response = std::move(handler);
    }
    void didFinishNavigation(WKWebView&) override { ++finished; }
    void didFailNavigation(WKWebView&) override { ++failed; }
    void webViewWebContentProcessDidTerminate(WKWebView&) override { ++terminated; }
    WKWebView* createWebViewWith(WKWebView&, const WKNavigationAction& a) override {
        windows.push_back(a.requestURL.value_or("-"));
        return nullptr;
    }
    // Loads `url` in `view`, both decisions allowing it.
    void allow(WKWebView& view, const std::string& url) {
        view.load(url);
        action(WKNavigationActionPolicy::allow);
        response(WKNavigationResponsePolicy::allow);
    }
};

class WebView : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::qtApplication();
        page = folder / "help.html";
        std::ofstream(page) << "<html><head><title>Hilfe</title></head><body><p id='t'>Hilfe</p></body></html>";
        url = "file://" + page.string();
        view = std::make_unique<WKWebView>(CGRect{0, 0, 400, 300});
        view->navigationDelegate = &delegate;
        view->UIDelegate = &delegate;
    }
    test_support::TemporaryFolder folder;
    std::filesystem::path page;
    std::string url;
    Deciding delegate;
    std::unique_ptr<WKWebView> view;
    platform::ScopedConsoleCapture console;
};

} // namespace

TEST_F(WebView, DecisionTable) {
    struct Case {
        const char* name;
        std::optional<WKNavigationActionPolicy> action;  // none: the handler is dropped
        std::optional<WKNavigationResponsePolicy> response;
        bool responseAsked;
    };
    using A = WKNavigationActionPolicy;
    using R = WKNavigationResponsePolicy;
    const Case cases[] = {
        {"action cancelled", A::cancel, std::nullopt, false},
        {"action unanswered", std::nullopt, std::nullopt, false},
        {"response cancelled", A::allow, R::cancel, true},
        {"response unanswered", A::allow, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.asked.clear();
        view->load(url);
        ASSERT_EQ(delegate.asked, std::vector<std::string>{"action " + url});
        c.action ? delegate.action(*c.action) : void(delegate.action = nullptr);
        EXPECT_EQ(delegate.asked.size() == 2, c.responseAsked);
        if (c.responseAsked) {
            EXPECT_EQ(delegate.asked[1], "response " + url);
            c.response ? delegate.response(*c.response) : void(delegate.response = nullptr);
        }
        EXPECT_FALSE(view->isLoading());
    }
    // A second answer is ignored.
    delegate.asked.clear();
    view->load(url);
    auto first = delegate.action;
    first(A::cancel);
    first(A::allow);
    EXPECT_EQ(delegate.asked.size(), 1u);
    EXPECT_EQ(delegate.finished, 0);
}

TEST_F(WebView, LocalPageLoadsOnceBothDecisionsAllowAndNewWindowsOpenNothing) {
    delegate.allow(*view, url);
    EXPECT_TRUE(view->isLoading());
    ASSERT_TRUE(waitFor([&] { return delegate.finished > 0; }));
    EXPECT_EQ(delegate.asked, (std::vector<std::string>{"action " + url, "response " + url}));
    EXPECT_EQ(view->URL(), url);
    EXPECT_FALSE(view->isLoading());
    EXPECT_TRUE(waitFor([&] { return view->title() == "Hilfe"; })) << view->title().value_or("no title");

    std::optional<std::string> text;
    view->evaluateJavaScript("document.getElementById('t').textContent", [&](std::optional<std::string> result) {
        text = result.value_or("none");
    });
    ASSERT_TRUE(waitFor([&] { return text.has_value(); }));
    EXPECT_EQ(text, "Hilfe");

    view->evaluateJavaScript("window.open('https://example.invalid/popup.html')", nullptr);
    ASSERT_TRUE(waitFor([&] { return !delegate.windows.empty(); }));
    EXPECT_EQ(delegate.windows, std::vector<std::string>{"https://example.invalid/popup.html"});
    EXPECT_EQ(view->URL(), url);
}

// A link the page follows itself is put to the delegate, and followed once both
// decisions allow it.
TEST_F(WebView, ThePagesOwnNavigationsAreDecidedByTheDelegate) {
    const auto second = folder / "second.html";
    std::ofstream(second) << "<html><head><title>Zweite</title></head><body></body></html>";
    const std::string secondURL = "file://" + second.string();
    delegate.allow(*view, url);
    ASSERT_TRUE(waitFor([&] { return delegate.finished == 1; }));

    for (const auto answer : {WKNavigationActionPolicy::cancel, WKNavigationActionPolicy::allow}) {
        SCOPED_TRACE(answer == WKNavigationActionPolicy::allow ? "allowed" : "cancelled");
        delegate.asked.clear();
        delegate.action = nullptr;
        view->evaluateJavaScript("location.href = '" + secondURL + "'", nullptr);
        ASSERT_TRUE(waitFor([&] { return delegate.action != nullptr; }));
        EXPECT_EQ(delegate.asked, std::vector<std::string>{"action " + secondURL});
        delegate.action(answer);
        if (answer == WKNavigationActionPolicy::cancel) continue;
        delegate.response(WKNavigationResponsePolicy::allow);
        ASSERT_TRUE(waitFor([&] { return delegate.finished == 2; }));
    }
    EXPECT_EQ(view->URL(), secondURL);
    EXPECT_TRUE(waitFor([&] { return view->title() == "Zweite"; })) << view->title().value_or("no title");
}

// The page lies in a window of the help program's own, laid over the web view
// while that shows: inside the host's window it would turn that window over to
// OpenGL. The help program says where its window is once it has put it there.
TEST_F(WebView, ThePageLiesInAWindowOfItsOwnOverTheViewWhileItShows) {
    QWidget host;
    host.setGeometry(100, 80, 640, 480);
    auto* web = new WKWebView(CGRect{20, 30, 400, 300});
    web->setParent(&host);
    web->navigationDelegate = &delegate;
    delegate.allow(*web, url);
    ASSERT_TRUE(waitFor([&] { return delegate.finished > 0; }));
    EXPECT_FALSE(web->pagesWindow() && web->pagesWindow()->shown) << "shown before the host";

    const auto expectOverTheView = [&](const char* step) {
        SCOPED_TRACE(step);
        const QRect place(web->mapToGlobal(QPoint(0, 0)), web->size());
        EXPECT_TRUE(waitFor([&] {
            const auto& pages = web->pagesWindow();
            return pages && pages->shown && !pages->minimized && pages->geometry == place;
        })) << "not over the view";
    };
    const auto expectHidden = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(waitFor([&] { return web->pagesWindow() && !web->pagesWindow()->shown; })) << "still shown";
    };
    host.show();
    expectOverTheView("host shown");
    host.move(300, 200);
    expectOverTheView("host moved");
    web->setFrame(CGRect{0, 0, 200, 100});
    expectOverTheView("view laid out anew");
    web->hide();
    expectHidden("the view is hidden");
    web->show();
    expectOverTheView("view shown again");
    host.hide();
    expectHidden("the host is hidden");
}

// The help program's end is said in a line, a load that was under way fails, and
// the next load starts a new program and shows its page.
TEST_F(WebView, AHelpProgramThatEndsIsSaidAndTheNextLoadStartsAnother) {
    WKProcessPool pool;
    WKWebView web(CGRect{0, 0, 400, 300}, pool);
    web.navigationDelegate = &delegate;
    delegate.allow(web, url);
    ASSERT_TRUE(pool.isRunning());
    const pid_t first = pool.processIdentifier();

    console.sink().clear();
    ::kill(first, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !pool.isRunning(); }));
    EXPECT_THAT(console.lines(), ::testing::ElementsAre(
                                     "ERROR: The help pages are gone: kov-qz-flanger-help ended (killed by signal 9)."));
    EXPECT_FALSE(web.isLoading());
    EXPECT_EQ(delegate.failed + delegate.finished, 1) << "the load under way neither failed nor finished";
    EXPECT_EQ(web.URL(), std::nullopt) << "the page is gone";

    delegate.allow(web, url);
    ASSERT_TRUE(pool.isRunning());
    EXPECT_NE(pool.processIdentifier(), first);
    EXPECT_TRUE(waitFor([&] { return !web.isLoading() && web.title() == "Hilfe"; }));
}

// A page's renderer may end on its own while the help program lives on (a crash,
// the system's out-of-memory killer; killed here): the page is gone, which is said
// in a line and to the delegate, and its window makes way for what lies under the
// view. The next load renders the page anew.
TEST_F(WebView, APageWhoseRendererEndsIsSaidAndTheNextLoadShowsItAgain) {
    WKProcessPool pool;
    QWidget host;
    host.setGeometry(100, 80, 640, 480);
    auto* web = new WKWebView(CGRect{20, 30, 400, 300}, pool);
    web->setParent(&host);
    web->navigationDelegate = &delegate;
    host.show();
    const auto shows = [&](const std::string& text) {
        std::optional<std::string> shown;
        web->evaluateJavaScript("document.getElementById('t').textContent",
                                [&](std::optional<std::string> result) { shown = result.value_or("nothing"); });
        return waitFor([&] { return shown.has_value(); }) && shown == text &&
               waitFor([&] { return web->pagesWindow() && web->pagesWindow()->shown; });
    };
    delegate.allow(*web, url);
    ASSERT_TRUE(waitFor([&] { return delegate.finished == 1; }));
    ASSERT_TRUE(shows("Hilfe"));
    const std::vector<pid_t> killed = test_support::renderersOf(pool.processIdentifier());
    ASSERT_FALSE(killed.empty()) << "no renderer below the help program";

    console.sink().clear();
    for (pid_t renderer : killed) ::kill(renderer, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return delegate.terminated == 1; })) << "the delegate was not told";
    EXPECT_THAT(console.lines(), ::testing::ElementsAre(
                                     "ERROR: The help pages are gone: kov-qz-flanger-help's renderer ended (killed by signal 9)."));
    EXPECT_TRUE(pool.isRunning());
    EXPECT_EQ(web->URL(), std::nullopt) << "the page is gone";
    EXPECT_FALSE(web->isLoading());
    EXPECT_TRUE(waitFor([&] { return web->pagesWindow() && !web->pagesWindow()->shown; })) << "a blank page over the view";

    delegate.allow(*web, url);
    ASSERT_TRUE(waitFor([&] { return delegate.finished == 2; }));
    EXPECT_TRUE(shows("Hilfe")) << "the page is not back";
    for (pid_t renderer : test_support::renderersOf(pool.processIdentifier()))
        EXPECT_EQ(std::count(killed.begin(), killed.end(), renderer), 0) << "a killed renderer runs";
    EXPECT_EQ(delegate.terminated, 1);
}

namespace {

// The processes of a help program's tree, by what they do.
enum class Part { program, sandboxZygote, sandboxsOwnZygote, unsandboxedZygote, renderer };

std::vector<pid_t> processesOf(pid_t program, Part part) {
    using test_support::Zygote;
    switch (part) {
    case Part::program: return {program};
    case Part::sandboxZygote: return test_support::zygotesOf(program, Zygote::sandbox);
    case Part::sandboxsOwnZygote: return test_support::zygotesOf(program, Zygote::sandboxsOwn);
    case Part::unsandboxedZygote: return test_support::zygotesOf(program, Zygote::unsandboxed);
    case Part::renderer: return test_support::renderersOf(program);
    }
    return {};
}

// What the page in the view shows, as its renderer gives it; none without a page.
std::optional<std::string> shownText(WKWebView& view) {
    std::optional<std::optional<std::string>> shown;
    view.evaluateJavaScript("document.getElementById('t').textContent",
                            [&](std::optional<std::string> result) { shown = std::move(result); });
    return waitFor([&] { return shown.has_value(); }) ? *shown : std::nullopt;
}

// How the help program says that `process` ended on `signal`: the first process of
// a sandbox's namespace ends on a signal it handles with an exit status of the
// sandbox's (256 less the signal).
std::string endedOn(pid_t process, int signal) {
    if (test_support::isFirstOfItsNamespace(process) && test_support::handles(process, signal))
        return "exit status " + std::to_string(256 - signal) + ", its sandbox's end on signal " + std::to_string(signal);
    return "killed by signal " + std::to_string(signal);
}

// The engine's address that crashes the renderer that loads it, as a fault of its own.
constexpr const char* kCrashingAddress = "chrome://crash";

} // namespace

// Whatever process of the help program's tree ends, however it ends (killed, or
// crashed), before a page is asked for or while it shows: its end is said in one
// line with its cause, and to the view's delegate where it took the page; a view
// that has lost its page answers a script at once; the next load shows the page
// with its title (a program whose engine can no longer make a renderer, its zygote
// gone, makes way for a new one); and nothing of the tree is left running outside
// the running program's tree, nor ended and unreaped in it. The tree is the one the
// user's engine builds: run by root, without the sandbox; by anyone else, with a
// namespace of the sandbox's whose first process is the sandbox's zygote, which only
// reaps there, and whose own zygote forks the renderers, each the first process of a
// namespace of its own. A signal that the kernel does not give such a first process
// (one it does not handle) ends nothing, and nothing is said.
TEST_F(WebView, TheEndOfAnyProcessOfTheHelpProgramsTreeIsSaidAndTheNextLoadShowsThePage) {
    constexpr int kCrash = 0;  // the renderer loads the crashing address
    struct Case {
        const char* name;
        Part part;
        int signal;  // or kCrash
        bool pageShows;
        const char* whose;  // the process, as the line names it
    };
    const Case cases[] = {
        {"the program, before a page", Part::program, SIGKILL, false, " ended"},
        {"the program, while its page shows", Part::program, SIGKILL, true, " ended"},
        {"the program, asked to end", Part::program, SIGTERM, true, " ended"},
        {"the sandbox's zygote, before a page", Part::sandboxZygote, SIGKILL, false, "'s zygote ended"},
        {"the sandbox's zygote, while its page shows", Part::sandboxZygote, SIGKILL, true, "'s zygote ended"},
        {"the sandbox's zygote, crashed", Part::sandboxZygote, SIGSEGV, true, "'s zygote ended"},
        {"the sandbox's own zygote, before a page", Part::sandboxsOwnZygote, SIGKILL, false, "'s inner zygote ended"},
        {"the sandbox's own zygote, while its page shows", Part::sandboxsOwnZygote, SIGKILL, true,
         "'s inner zygote ended"},
        {"the sandbox's own zygote, asked to end", Part::sandboxsOwnZygote, SIGTERM, true, "'s inner zygote ended"},
        {"the sandbox's own zygote, crashed", Part::sandboxsOwnZygote, SIGSEGV, true, "'s inner zygote ended"},
        {"the unsandboxed zygote, before a page", Part::unsandboxedZygote, SIGKILL, false, "'s unsandboxed zygote ended"},
        {"the unsandboxed zygote, while its page shows", Part::unsandboxedZygote, SIGKILL, true,
         "'s unsandboxed zygote ended"},
        // The pool's second program, the first having ended with its zygote: its own end.
        {"the program that followed one that ended with its zygote", Part::program, SIGKILL, true, " ended"},
        {"the renderer, killed", Part::renderer, SIGKILL, true, "'s renderer ended"},
        {"the renderer, crashed", Part::renderer, kCrash, true, "'s renderer ended"},
        {"the renderer, sent the signal of a crash", Part::renderer, SIGSEGV, true, "'s renderer ended"},
        {"the renderer, aborted", Part::renderer, SIGABRT, true, "'s renderer ended"},
        {"the renderer, asked to end", Part::renderer, SIGTERM, true, "'s renderer ended"},
        {"the renderer, hung up", Part::renderer, SIGHUP, true, "'s renderer ended"},
        {"the renderer, by a signal of the user's", Part::renderer, SIGUSR1, true, "'s renderer ended"},
    };
    // A case goes on with the program the case before left, whole; one before a page
    // with a program of its own. A case that fails stops there, and the next one runs.
    WKProcessPool pool;
    const auto whole = [&] {
        const pid_t program = pool.processIdentifier();
        return pool.isReady() && !processesOf(program, Part::sandboxZygote).empty() &&
               !processesOf(program, Part::unsandboxedZygote).empty();
    };
    const auto endOneProcess = [&](const Case& c) {
        test_support::OrphanCatcher orphans;
        if (pool.isRunning() && (!c.pageShows || !whole())) {
            pool.close();
            ASSERT_TRUE(waitFor([&] { return pool.exitStatus().has_value(); }));
        }
        QWidget host;
        host.setGeometry(100, 80, 640, 480);
        auto* web = new WKWebView(CGRect{20, 30, 400, 300}, pool);
        web->setParent(&host);
        Deciding deciding;
        web->navigationDelegate = &deciding;
        host.show();
        ASSERT_TRUE(pool.start()) << pool.failure();  // unless it runs
        const pid_t program = pool.processIdentifier();
        // Up, it has started its zygotes (one that ends while the engine starts ends
        // the program: the engine cannot start without it).
        ASSERT_TRUE(waitFor([&] { return pool.isReady(); })) << "the help program is not ready";
        ASSERT_FALSE(processesOf(program, Part::sandboxZygote).empty()) << "the engine started no zygotes";
        ASSERT_FALSE(processesOf(program, Part::unsandboxedZygote).empty()) << "the engine started no zygotes";
        if (test_support::isFirstOfItsNamespace(processesOf(program, Part::sandboxZygote).front())) {
            ASSERT_TRUE(waitFor([&] { return !processesOf(program, Part::sandboxsOwnZygote).empty(); }))
                << "the sandbox's zygote forked no zygote of its own";
        }
        if (c.pageShows) {
            deciding.allow(*web, url);
            ASSERT_TRUE(waitFor([&] { return deciding.finished == 1; }));
            ASSERT_EQ(shownText(*web), "Hilfe");
            // The cases walk the whole tree: the program, its engine's zygotes and the
            // renderers.
            std::vector<pid_t> walked;
            for (const Part part : {Part::program, Part::sandboxZygote, Part::sandboxsOwnZygote,
                                    Part::unsandboxedZygote, Part::renderer})
                for (pid_t process : processesOf(program, part)) walked.push_back(process);
            // (One that has ended, and waits for its parent to reap it, ends no more.)
            for (pid_t process : test_support::treeOf(program))
                EXPECT_TRUE(std::ranges::find(walked, process) != walked.end() || test_support::hasEnded(process))
                    << "a process of a kind no case ends: " << test_support::commandLineOf(process);
        }
        const std::vector<pid_t> ending = processesOf(program, c.part);
        if (c.part == Part::sandboxsOwnZygote && ending.empty()) return;  // the user's engine builds none
        ASSERT_FALSE(ending.empty()) << "none runs";

        console.sink().clear();
        if (c.signal != kCrash && !test_support::reaches(ending.front(), c.signal)) {
            // Not given to it: it lives on, and the page with it.
            for (pid_t process : ending) ::kill(process, c.signal);
            if (c.pageShows) {
                EXPECT_EQ(shownText(*web), "Hilfe") << "the page is gone";
            }
            for (pid_t process : ending) EXPECT_FALSE(test_support::hasEnded(process)) << "it ended";
            EXPECT_TRUE(console.lines().empty());
            return;
        }
        const std::string said = "kov-qz-flanger-help" + std::string(c.whose) + " (" +
                                 (c.signal == kCrash ? "killed by signal " + std::to_string(SIGSEGV) : endedOn(ending.front(), c.signal)) + ")";
        if (c.signal == kCrash) {
            web->load(kCrashingAddress);
            deciding.action(WKNavigationActionPolicy::allow);
            deciding.response(WKNavigationResponsePolicy::allow);
        } else {
            for (pid_t process : ending) ::kill(process, c.signal);
        }
        const std::string line = "ERROR: The help pages are gone: " + said + ".";
        ASSERT_TRUE(waitFor([&] { return !console.lines().empty(); }, 20))
            << "nothing said; ended by the case:" << test_support::describeProcesses(ending)
            << "\nthe program's tree now:" << test_support::describeProcesses(test_support::treeOf(program));
        if (c.pageShows) {
            EXPECT_TRUE(waitFor([&] { return deciding.terminated == 1; })) << "the delegate was not told";
            EXPECT_EQ(web->terminationLine(), line);
            EXPECT_EQ(web->URL(), std::nullopt) << "the page is gone";
            EXPECT_EQ(web->title(), std::nullopt) << "the page is gone";
            EXPECT_FALSE(web->isLoading());
            std::optional<std::optional<std::string>> answer;
            web->evaluateJavaScript("document.title", [&](std::optional<std::string> result) { answer = result; });
            EXPECT_TRUE(answer.has_value()) << "a script for the gone page was not answered at once";
            EXPECT_EQ(answer.value_or("not answered"), std::nullopt);
        }

        const int loadsBefore = deciding.finished + deciding.failed;
        deciding.allow(*web, url);
        ASSERT_TRUE(waitFor([&] { return deciding.finished + deciding.failed == loadsBefore + 1; }));
        EXPECT_EQ(deciding.finished, c.pageShows ? 2 : 1) << "the next load failed";
        EXPECT_EQ(web->title(), std::string("Hilfe")) << "the view lost the title of the page it shows again";
        EXPECT_EQ(shownText(*web), "Hilfe") << "the page is not back";
        EXPECT_THAT(console.lines(), ::testing::ElementsAre(line));
        EXPECT_EQ(deciding.terminated, c.pageShows ? 1 : 0);
        EXPECT_TRUE(waitFor([&] { return test_support::leftBehind(orphans, pool.processIdentifier()).empty(); }, 20))
            << "left of the help program's trees:" << test_support::leftBehind(orphans, pool.processIdentifier());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        endOneProcess(c);
    }
    pool.close();
    EXPECT_TRUE(waitFor([&] { return pool.exitStatus().has_value(); }));
}

// A help program that cannot start is said in a line, and leaves no process behind;
// the view goes on without a page.
TEST_F(WebView, AHelpProgramThatCannotStartIsSaid) {
    const auto missing = folder / "no-help-program", unrunnable = folder / "unrunnable-help-program";
    test_support::writeText(unrunnable, "#!/bin/sh\n");
    std::filesystem::permissions(unrunnable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const struct {
        std::filesystem::path program;
        const char* why;
    } cases[] = {{missing, "No such file or directory"}, {unrunnable, "Permission denied"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.filename().string());
        console.sink().clear();
        const auto childrenBefore = test_support::childProcesses();
        WKProcessPool pool(c.program);
        WKWebView web(CGRect{0, 0, 400, 300}, pool);
        web.navigationDelegate = &delegate;
        delegate.failed = 0;
        delegate.allow(web, url);
        EXPECT_THAT(console.lines(), ::testing::ElementsAre("ERROR: The help pages cannot be shown: " + c.program.string() +
                                                            " did not start (" + c.why + ")."));
        EXPECT_EQ(delegate.failed, 1);
        EXPECT_FALSE(web.isLoading());
        EXPECT_FALSE(pool.isRunning());
        EXPECT_EQ(test_support::childProcesses(), childrenBefore) << "a process of the failed start is left";
    }
}

// The kernel ends the help program with the thread that started it, so only the
// main thread, which lives as long as the process, starts one.
TEST_F(WebView, OnlyTheMainThreadStartsTheHelpProgram) {
    WKProcessPool pool;
    bool started = true;
    std::thread([&] { started = pool.start(); }).join();
    EXPECT_FALSE(started);
    EXPECT_FALSE(pool.isRunning());
    EXPECT_EQ(pool.failureLine(), "ERROR: The help pages cannot be shown: kov-qz-flanger-help is started from the main thread only.");
    EXPECT_TRUE(pool.start()) << pool.failure();
    pool.close();
    EXPECT_TRUE(waitFor([&] { return pool.exitStatus().has_value(); }));
}

// The start blocks every signal while the program's child shares this process's
// memory, and gives the caller back its own mask: kept blocked, SIGINT and SIGTERM
// to the application would stay pending, and threads started later inherit it.
TEST_F(WebView, StartingTheHelpProgramLeavesTheCallersSignalMaskAsItWas) {
    sigset_t own, before, after;
    sigemptyset(&own);
    sigaddset(&own, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &own, &before), 0);
    sigset_t expected;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &expected);
    WKProcessPool pool;
    const bool started = pool.start();
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(started) << pool.failure();
    std::string changed;
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&after, signal) != sigismember(&expected, signal))
            changed += std::string(" ") + (sigismember(&after, signal) ? "+" : "-") + std::to_string(signal);
    EXPECT_EQ(changed, "") << "signals blocked (+) or let through (-) after the start";
    pool.close();
    EXPECT_TRUE(waitFor([&] { return pool.exitStatus().has_value(); }));
}

// Closed, the help program ends of itself, cleanly (under the sanitizers, with
// nothing reported), and says nothing.
TEST_F(WebView, TheHelpProgramEndsCleanlyWhenItsChannelCloses) {
    WKProcessPool pool;
    WKWebView web(CGRect{0, 0, 400, 300}, pool);
    web.navigationDelegate = &delegate;
    delegate.allow(web, url);
    ASSERT_TRUE(waitFor([&] { return delegate.finished > 0; }));
    pool.close();
    ASSERT_TRUE(waitFor([&] { return pool.exitStatus().has_value(); }));
    EXPECT_TRUE(WIFEXITED(*pool.exitStatus())) << "killed by signal " << WTERMSIG(*pool.exitStatus());
    EXPECT_EQ(WEXITSTATUS(*pool.exitStatus()), 0);
    EXPECT_TRUE(console.lines().empty());
}

// Moved into another window while its page shows, the view takes its page along:
// laid over the view where it now lies, and following that window as it moves.
TEST_F(WebView, ThePagesFollowTheirViewIntoAnotherWindow) {
    QWidget first, second;
    first.setGeometry(100, 80, 640, 480);
    second.setGeometry(300, 200, 500, 400);
    auto* web = new WKWebView(CGRect{20, 30, 400, 300});
    web->setParent(&first);
    web->navigationDelegate = &delegate;
    delegate.allow(*web, url);
    ASSERT_TRUE(waitFor([&] { return delegate.finished > 0; }));
    const auto overTheView = [&] {
        const QRect place(web->mapToGlobal(QPoint(0, 0)), web->size());
        const auto& pages = web->pagesWindow();
        return pages && pages->shown && !pages->minimized && pages->geometry == place;
    };
    first.show();
    second.show();
    ASSERT_TRUE(waitFor(overTheView)) << "not over the view in its first window";

    web->setParent(&second);
    web->move(10, 20);
    web->show();
    EXPECT_TRUE(waitFor(overTheView)) << "not over the view in its new window";
    second.move(350, 150);
    EXPECT_TRUE(waitFor(overTheView)) << "not over the view once its new window moved";
}

// The engine's own diagnostics (its context's description at every start, its word
// that the sandbox is off, the browser's error lines) are not the user's business:
// the help program keeps them to itself unless the environment asks for them. The
// sandbox is off here as it is for root, whose sandbox the engine cannot make.
TEST_F(WebView, TheEnginesOwnDiagnosticsAreQuietUnlessTheEnvironmentAsks) {
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked for" : "not asked for");
        test_support::ScopedEnvironment environment;
        environment.set("QT_LOGGING_RULES",
                        asked ? std::optional<std::string>("qt.webenginecontext=true;default.info=true") : std::nullopt);
        environment.set("QTWEBENGINE_DISABLE_SANDBOX", "1");
        const auto errors = folder / (asked ? "asked.txt" : "quiet.txt");
        WKProcessPool pool;
        // The program's standard error is this process's when it starts.
        const int saved = ::dup(STDERR_FILENO);
        const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
        const bool started = pool.start();
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        ASSERT_TRUE(started) << pool.failure();
        WKWebView web(CGRect{0, 0, 400, 300}, pool);
        web.navigationDelegate = &delegate;
        delegate.finished = 0;
        delegate.allow(web, url);
        ASSERT_TRUE(waitFor([&] { return delegate.finished > 0; }));
        pool.close();
        ASSERT_TRUE(waitFor([&] { return pool.exitStatus().has_value(); }));
        const std::string said = test_support::readText(errors);
        EXPECT_EQ(said.find("qt.webenginecontext") != std::string::npos, asked) << said;
        EXPECT_EQ(said.find("Sandboxing disabled by user.") != std::string::npos, asked) << said;
        if (!asked) {
            EXPECT_EQ(said.find(":ERROR:"), std::string::npos) << said;
        }
    }
}
