#include "app/interface/HelpViewController.h"
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>


namespace {

std::string helpURL(const std::string& relative) {
    return "file://" + (*platform::Bundle::mainBundle().resourceURL() / "help").string() + "/" + relative;
}

} // namespace

TEST(HelpViewController, ShowsOnlyPagesAndDocumentsInsideTheHelpFolder) {
    struct Case {
        std::string url;
        bool shown;
    };
    const Case cases[] = {
        {helpURL("manual.pdf"), true},
        {helpURL("manual.PDF"), true},
        {helpURL("index.html"), true},
        {helpURL("DYNAMICS/index.HtMl"), true},
        {helpURL("DYNAMICS/README"), true},
        {helpURL("DYNAMICS/"), true},
        {helpURL("old.htm"), false},
        {helpURL("form.php"), false},
        {helpURL("knob.png"), false},
        {helpURL("../1.flac"), false},
        {helpURL("../../outside.html"), false},
        {"file:///etc/passwd.html", false},
        {"https://example.com/index.html", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(HelpViewController::allowsResponse(c.url), c.shown);
    }
    // Links are followed only inside the folder too.
    EXPECT_TRUE(HelpViewController::isInsideHelp(helpURL("help.html")));
    EXPECT_FALSE(HelpViewController::isInsideHelp("https://example.com/"));
}

TEST(HelpViewController, OpensTheControlsPageOrTheRootByTheSegue) {
    EXPECT_TRUE(HelpViewController::allowsResponse(HelpViewController::helpControlsURL()));
    EXPECT_NE(HelpViewController::helpControlsURL().find("/help/DYNAMICS/index.html"), std::string::npos);
    EXPECT_NE(HelpViewController::helpRootURL().find("/help/index.html"), std::string::npos);
    HelpViewController help;
    EXPECT_EQ(help.identifier(), "ShowHelp");
    help.prepareInfo("ShowInfo");
    EXPECT_EQ(help.identifier(), "ShowInfo");
}
