#include "app/interface/HelpViewController.h"
#include "platform/foundation/Console.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIWindow.h"
#include "tests/app/HelpPages.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/QtApplication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <optional>

namespace {

using ::testing::ElementsAre;
using app_test::helpURL;
using app_test::serveHelpProgramUntil;
using platform::WKNavigationActionPolicy;
using platform::WKNavigationResponsePolicy;

// The help screen presented over a screen of a shown window, as Help presents it.
struct HelpOverAScreen {
    platform::UIWindow window{platform::CGRect(0, 0, 800, 600)};
    std::shared_ptr<platform::UIViewController> screen = std::make_shared<platform::UIViewController>();
    std::shared_ptr<HelpViewController> help = std::make_shared<HelpViewController>();

    HelpOverAScreen() {
        window.setRootViewController(screen);
        window.makeKeyAndVisible();
        help->prepareInfo("ShowHelp");
        screen->present(help, false);
    }
    // Exit, then Help again; false when Exit never took the help screen away.
    bool exitThenHelp() {
        help->onButtonExit();
        if (!serveHelpProgramUntil([&] { return !screen->presentedViewController(); })) return false;
        screen->present(help, false);
        return true;
    }
};

class HelpWebView : public ::testing::Test {
protected:
    void SetUp() override { test_support::qtApplication(); }
    std::shared_ptr<HelpViewController> shownThrough(const std::string& identifier) {
        auto help = std::make_shared<HelpViewController>();
        help->prepareInfo(identifier);
        help->loadViewIfNeeded();
        help->viewWillAppear(false);
        return help;
    }
    std::string title(const HelpViewController& help) const {
        return help.webView()->title().value_or("");
    }
    // The text a label shows over the pages' place, none where none shows.
    static std::optional<std::string> saidOverThePages(HelpViewController& help) {
        const platform::WKWebView& pages = *help.webView();
        const QRect place(pages.mapTo(help.view(), QPoint(0, 0)), pages.size());
        for (const QWidget* widget : help.view()->findChildren<QWidget*>())
            if (const auto* label = dynamic_cast<const platform::UILabel*>(widget);
                label && label->isVisible() && !label->text().empty() &&
                place.contains(QRect(label->mapTo(help.view(), QPoint(0, 0)), label->size()).center()))
                return label->text();
        return std::nullopt;
    }
    // The page's title as its renderer gives it, none without one.
    static std::optional<std::string> renderedTitle(platform::WKWebView& pages) {
        std::optional<std::optional<std::string>> title;
        pages.evaluateJavaScript("document.title", [&](std::optional<std::string> result) { title = result; });
        return serveHelpProgramUntil([&] { return title.has_value(); }) ? *title : std::nullopt;
    }
    platform::ScopedConsoleCapture console;
};

} // namespace

TEST_F(HelpWebView, DecisionsPrintTheAddressAndKeepToTheHelpFolder) {
    auto help = std::make_shared<HelpViewController>();
    help->loadViewIfNeeded();
    auto& web = *help->webView();
    struct Case {
        std::optional<std::string> url;
        WKNavigationActionPolicy action;
        WKNavigationResponsePolicy response;
    };
    using A = WKNavigationActionPolicy;
    using R = WKNavigationResponsePolicy;
    const Case cases[] = {
        {helpURL("index.html"), A::allow, R::allow},
        {helpURL("DYNAMICS/"), A::allow, R::allow},
        {helpURL("manual.PDF"), A::allow, R::allow},
        {helpURL("knob.png"), A::allow, R::cancel},
        {helpURL("../1.flac"), A::cancel, R::cancel},
        {"https://example.com/index.html", A::cancel, R::cancel},
        {std::nullopt, A::cancel, R::cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("no address"));
        std::vector<std::string> expected{"navigationAction: "};
        if (c.url)
            expected.push_back(*c.url);
        std::optional<A> action;
        console.sink().clear();
        help->decidePolicyForNavigationAction(web, {c.url, platform::WKNavigationType::linkActivated},
                                              [&](A policy) { action = policy; });
        EXPECT_EQ(action, c.action);
        EXPECT_EQ(console.lines(), expected);

        expected.front() = "navigationResponse: ";
        std::optional<R> response;
        console.sink().clear();
        help->decidePolicyForNavigationResponse(web, {c.url}, [&](R policy) { response = policy; });
        EXPECT_EQ(response, c.response);
        EXPECT_EQ(console.lines(), expected);

        expected.front() = "createWebViewWith:";
        console.sink().clear();
        EXPECT_EQ(help->createWebViewWith(web, {c.url, platform::WKNavigationType::linkActivated}), nullptr);
        EXPECT_EQ(console.lines(), expected);
    }
}

TEST_F(HelpWebView, TheOpeningSegueDecidesThePage) {
    struct Case {
        const char* identifier;
        std::optional<std::string> page;
    };
    const Case cases[] = {
        {"ShowHelp", HelpViewController::helpControlsURL()},
        {"ShowInfo", HelpViewController::helpRootURL()},
        {"showhelp", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        console.sink().clear();
        auto help = shownThrough(c.identifier);
        if (c.page)
            EXPECT_THAT(console.lines(), ElementsAre("navigationAction: ", *c.page, "navigationResponse: ", *c.page));
        else
            EXPECT_TRUE(console.lines().empty());
    }
}

TEST_F(HelpWebView, LoadsTheHelpRootAndTheHelpPageOffscreen) {
    auto help = shownThrough("ShowInfo");
    ASSERT_TRUE(serveHelpProgramUntil([&] { return title(*help) == "KOV QZ Flanger"; })) << title(*help);
    EXPECT_EQ(help->webView()->URL(), HelpViewController::helpRootURL());

    // The page text is loaded with its own address as base, so its links resolve beside it.
    console.sink().clear();
    help->loadHelpHtml();
    const std::string page = helpURL("help.html");
    EXPECT_THAT(console.lines(), ElementsAre("navigationAction: ", page, "navigationResponse: ", page));
    ASSERT_TRUE(serveHelpProgramUntil([&] { return title(*help) == "KOV QZ Flanger: the host application"; })) << title(*help);
}

// A help program that ends while the pages show leaves the help screen with no
// page: the line the console gets is said there too, over the place of the pages,
// where the user looks. The next Help (Exit, then Help) starts another program,
// whose page takes the line's place.
TEST_F(HelpWebView, AHelpProgramThatEndsIsSaidOnTheHelpScreenAndTheNextHelpStartsAnother) {
    HelpOverAScreen shown;
    const std::shared_ptr<HelpViewController>& help = shown.help;
    platform::WKWebView& pages = *help->webView();
    const std::string controls = HelpViewController::helpControlsURL();
    ASSERT_TRUE(serveHelpProgramUntil([&] { return !pages.isLoading() && pages.URL() == controls; }));
    const auto said = [&] { return saidOverThePages(*help); };
    EXPECT_EQ(said(), std::nullopt) << "a line over the pages";
    platform::WKProcessPool& pool = *pages.processPool();
    const pid_t first = pool.processIdentifier();

    console.sink().clear();
    ::kill(first, SIGKILL);
    ASSERT_TRUE(serveHelpProgramUntil([&] { return !pool.isRunning(); }));
    const std::string line = "ERROR: The help pages are gone: kov-qz-flanger-help ended (killed by signal 9).";
    EXPECT_THAT(console.lines(), ::testing::Contains(line));
    EXPECT_EQ(said(), line) << "the help screen says nothing";

    ASSERT_TRUE(shown.exitThenHelp());
    EXPECT_TRUE(serveHelpProgramUntil([&] { return !pages.isLoading() && pages.URL() == controls && pool.isRunning(); }));
    EXPECT_NE(pool.processIdentifier(), first);
    EXPECT_EQ(said(), std::nullopt) << "the line stays over the new page";
}

// The help program lives on where only its renderer ends (a crash, the system's
// out-of-memory killer; killed here), but the pages are gone: that is said as an
// ended program is, on the console and over the pages' place, whose blank window
// makes way for the line. The next Help loads the pages again.
TEST_F(HelpWebView, ARendererThatEndsIsSaidOnTheHelpScreenAndTheNextHelpLoadsThePagesAgain) {
    HelpOverAScreen shown;
    const std::shared_ptr<HelpViewController>& help = shown.help;
    platform::WKWebView& pages = *help->webView();
    const std::string controls = HelpViewController::helpControlsURL();
    const auto showsThePages = [&] { return pages.pagesWindow() && pages.pagesWindow()->shown; };
    ASSERT_TRUE(serveHelpProgramUntil([&] { return !pages.isLoading() && pages.URL() == controls && showsThePages(); }));
    const std::optional<std::string> title = renderedTitle(pages);
    ASSERT_NE(title, std::nullopt);
    platform::WKProcessPool& pool = *pages.processPool();
    const std::vector<pid_t> killed = test_support::renderersOf(pool.processIdentifier());
    ASSERT_FALSE(killed.empty()) << "no renderer below the help program";

    console.sink().clear();
    for (pid_t renderer : killed) ::kill(renderer, SIGKILL);
    const std::string line = "ERROR: The help pages are gone: kov-qz-flanger-help's renderer ended (killed by signal 9).";
    EXPECT_TRUE(serveHelpProgramUntil([&] { return saidOverThePages(*help) == line; }))
        << "the help screen says " << saidOverThePages(*help).value_or("nothing");
    EXPECT_THAT(console.lines(), ElementsAre(line));
    EXPECT_TRUE(serveHelpProgramUntil([&] { return !showsThePages(); })) << "a blank page covers the line";
    EXPECT_TRUE(pool.isRunning());

    ASSERT_TRUE(shown.exitThenHelp());
    EXPECT_TRUE(serveHelpProgramUntil([&] { return !pages.isLoading() && pages.URL() == controls && showsThePages(); }));
    EXPECT_EQ(renderedTitle(pages), title) << "the pages are not back";
    EXPECT_EQ(pages.title(), title) << "the view lost the title of the page it shows again";
    EXPECT_EQ(saidOverThePages(*help), std::nullopt) << "the line stays over the pages";
}

// The engine forks every other process from the zygotes it starts with: once one has
// ended (killed, taken by the system's out-of-memory killer), before Help or while
// the pages show, it can make no renderer any more. That is said once, on the console
// and, where the pages showed, over their place; the next Help shows the pages, the
// help program having ended with its engine for another to start; and nothing of the
// old program's tree is left running or unreaped. Run by a user other than root, the
// sandbox's zygote forks a zygote of its own, which forks the renderers: its end is
// the inner zygote's, not the sandbox's zygote's that follows it.
TEST_F(HelpWebView, AnEngineZygoteThatEndsIsSaidAndTheNextHelpShowsThePages) {
    using test_support::Zygote;
    struct Case {
        const char* name;
        Zygote zygote;
        bool pagesShow;
        const char* said;
    };
    const Case cases[] = {
        {"the sandbox's zygote, before Help", Zygote::sandbox, false, "zygote"},
        {"the sandbox's zygote, while the pages show", Zygote::sandbox, true, "zygote"},
        {"the sandbox's own zygote, before Help", Zygote::sandboxsOwn, false, "inner zygote"},
        {"the sandbox's own zygote, while the pages show", Zygote::sandboxsOwn, true, "inner zygote"},
        {"the unsandboxed zygote, before Help", Zygote::unsandboxed, false, "unsandboxed zygote"},
        {"the unsandboxed zygote, while the pages show", Zygote::unsandboxed, true, "unsandboxed zygote"},
    };
    const std::string controls = HelpViewController::helpControlsURL();
    const auto errors = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : console.lines())
            if (line.starts_with("ERROR:")) lines.push_back(line);
        return lines;
    };
    // A case that fails stops there, and the next one runs.
    const auto endOneZygote = [&](const Case& c) {
        test_support::OrphanCatcher orphans;
        // Each case starts a program of its own.
        platform::WKProcessPool& pool = platform::WKProcessPool::shared();
        pool.close();
        ASSERT_TRUE(serveHelpProgramUntil([&] { return !pool.isRunning(); }));
        ASSERT_TRUE(pool.start()) << pool.failure();
        const pid_t program = pool.processIdentifier();
        ASSERT_TRUE(serveHelpProgramUntil([&] { return pool.isReady(); })) << "the help program is not ready";
        ASSERT_FALSE(test_support::zygotesOf(program, Zygote::sandbox).empty()) << "the engine started no zygotes";
        ASSERT_FALSE(test_support::zygotesOf(program, Zygote::unsandboxed).empty()) << "the engine started no zygotes";
        // The sandbox's own, where the user's engine builds one (run by any user but root).
        if (c.zygote == Zygote::sandboxsOwn) {
            if (!test_support::isFirstOfItsNamespace(test_support::zygotesOf(program, Zygote::sandbox).front())) return;
            ASSERT_TRUE(serveHelpProgramUntil([&] { return !test_support::zygotesOf(program, c.zygote).empty(); }))
                << "the sandbox's zygote forked no zygote of its own";
        }
        std::optional<HelpOverAScreen> shown;
        const auto showsThePages = [&] {
            const platform::WKWebView& pages = *shown->help->webView();
            return !pages.isLoading() && pages.URL() == controls && pages.pagesWindow() && pages.pagesWindow()->shown;
        };
        if (c.pagesShow) {
            shown.emplace();
            ASSERT_TRUE(serveHelpProgramUntil(showsThePages)) << "no pages";
        }

        console.sink().clear();
        for (pid_t zygote : test_support::zygotesOf(program, c.zygote)) ::kill(zygote, SIGKILL);
        const std::string line =
            "ERROR: The help pages are gone: kov-qz-flanger-help's " + std::string(c.said) + " ended (killed by signal 9).";
        EXPECT_TRUE(serveHelpProgramUntil([&] { return !errors().empty(); }, 20)) << "nothing said";
        if (c.pagesShow) {
            EXPECT_TRUE(serveHelpProgramUntil([&] { return saidOverThePages(*shown->help) == line; }, 20))
                << "the help screen says " << saidOverThePages(*shown->help).value_or("nothing");
            ASSERT_TRUE(shown->exitThenHelp());
        } else {
            shown.emplace();
        }
        EXPECT_TRUE(serveHelpProgramUntil([&] { return showsThePages() && pool.isRunning(); })) << "no pages";
        EXPECT_EQ(renderedTitle(*shown->help->webView()), "KOV QZ Flanger: the controls") << "the pages are not back";
        EXPECT_EQ(saidOverThePages(*shown->help), std::nullopt) << "the line stays over the pages";
        EXPECT_THAT(errors(), ElementsAre(line));
        EXPECT_TRUE(serveHelpProgramUntil([&] { return test_support::leftBehind(orphans, pool.processIdentifier()).empty(); }, 20))
            << "left of the help program's trees:" << test_support::leftBehind(orphans, pool.processIdentifier());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        endOneZygote(c);
    }
}
