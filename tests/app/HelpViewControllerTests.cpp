/*
 * Holds the help screen's address rules and the shipped controls page to the code they depend on.
 * The first two tests question HelpViewController directly, without presenting it in a window. The
 * last reads the page as plain text, takes its tables apart with tableRows, and looks up each row
 * in the parameter tree of a newly made unit. A parameter renamed or given other bounds therefore
 * fails here until the page follows.
 */
#include "app/AudioEngine/AUExtensionManager.h"
#include "app/interface/HelpViewController.h"
#include "platform/audio/AUAudioUnit.h"
#include "platform/foundation/Bundle.h"
#include "tests/app/HelpPages.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using app_test::helpURL;

TEST(HelpViewController, ShowsOnlyPagesAndDocumentsInsideTheHelpFolder) {
    struct Case {
        std::string url;
        bool shown;
    };
    // Place and ending both count. "../../outside.html" has an accepted ending, so only its place
    // can refuse it, while "knob.png" lies inside and is refused for its ending. A folder or a
    // name without an ending passes.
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
    // Only the tail is compared, since what precedes it depends on where the bundle lies.
    EXPECT_NE(HelpViewController::helpControlsURL().find("/help/DYNAMICS/index.html"), std::string::npos);
    EXPECT_NE(HelpViewController::helpRootURL().find("/help/index.html"), std::string::npos);
    HelpViewController help;
    // Without prepareInfo the identifier is already "ShowHelp".
    EXPECT_EQ(help.identifier(), "ShowHelp");
    help.prepareInfo("ShowInfo");
    EXPECT_EQ(help.identifier(), "ShowInfo");
}

namespace {

// The rows of a table of the page: the texts of its cells.
std::vector<std::vector<std::string>> tableRows(const std::string& page, const std::string& id) {
    std::vector<std::vector<std::string>> rows;
    // The tag must match to the letter: a further attribute on the table gives no rows.
    const auto start = page.find("<table id=\"" + id + "\">");
    if (start == std::string::npos)
        return rows;
    // Without a closing tag the length runs past the end, and substr cuts it to the rest of the
    // page.
    const std::string table = page.substr(start, page.find("</table>", start) - start);
    // The dot matches no line break, so a row has to stand on one line of the page, and its tags
    // can carry no attributes.
    static const std::regex row("<tr>(.*?)</tr>"), cell("<td>(.*?)</td>");
    for (auto r = std::sregex_iterator(table.begin(), table.end(), row); r != std::sregex_iterator(); ++r) {
        // The iterator below keeps pointing into this string, so it needs a name that outlives the
        // loop.
        const std::string inner = (*r)[1];
        std::vector<std::string> cells;
        for (auto c = std::sregex_iterator(inner.begin(), inner.end(), cell); c != std::sregex_iterator(); ++c)
            cells.push_back((*c)[1]);
        // A heading row made of th cells yields no td texts and is dropped.
        if (!cells.empty())
            rows.push_back(cells);
    }
    return rows;
}

std::string rangeText(const AUParameter& parameter) {
    // Default stream formatting drops trailing zeros: 20.0f becomes "20" and 0.5f "0.5", and the
    // page must write them so.
    const auto number = [](float value) {
        std::ostringstream text;
        text << value;
        return text.str();
    };
    return number(parameter.minValue()) + " to " + number(parameter.maxValue());
}

} // namespace

// The controls page names what the panel shows, as the unit's parameter tree names and bounds it.
TEST(HelpPages, TheControlsPageDescribesThePanelsKnobsByTheirParameters) {
    test_support::qtApplication();
    std::ifstream file(*platform::Bundle::mainBundle().resourceURL() / "help" / "DYNAMICS" / "index.html");
    ASSERT_TRUE(file);
    const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    NSError error;
    const auto unit = AUAudioUnit::instantiate(AUExtensionManager::effectDescription(), 0, &error);
    ASSERT_TRUE(unit);
    const auto tree = unit->parameterTree();
    ASSERT_TRUE(tree);
    const auto byName = [&](const std::string& name) -> std::shared_ptr<AUParameter> {
        for (const auto& parameter : tree->allParameters())
            if (parameter->displayName() == name)
                return parameter;
        return nullptr;
    };

    // What the panel draws: its knob labels on both pages and its two split handles.
    const std::set<std::string> panelKnobs{"depth",     "delay", "feedback", "cross",  "panning",
                                           "frequency", "random", "shape",   "stereo", "dry/wet mix"};
    const std::set<std::string> panelHandles{"left handle", "right handle"};
    // Addresses 5 to 16: the split points and the effect settings, each with its element on the panel.
    std::set<AUParameterAddress> described;
    for (const auto& [id, shown] : {std::pair{"knobs", panelKnobs}, std::pair{"splits", panelHandles}}) {
        SCOPED_TRACE(id);
        std::set<std::string> named;
        for (const auto& cells : tableRows(page, id)) {
            // The cells are the panel's label, the parameter's display name and its range; a
            // shorter row ends the test before it is indexed.
            ASSERT_GE(cells.size(), 3u);
            SCOPED_TRACE(cells[0]);
            named.insert(cells[0]);
            const auto parameter = byName(cells[1]);
            ASSERT_TRUE(parameter) << cells[1];
            EXPECT_EQ(cells[2], rangeText(*parameter));
            described.insert(parameter->address());
        }
        // Set equality fails on a missing label as well as on an extra one.
        EXPECT_EQ(named, shown);
    }
    std::set<AUParameterAddress> withElements;
    for (AUParameterAddress address = 5; address <= 16; ++address)
        withElements.insert(address);
    // Ten knobs and two handles make twelve labels for the twelve addresses, so two labels sharing
    // a parameter would leave an address out.
    EXPECT_EQ(described, withElements);

    // Nor knobs nor a design the effect does not have.
    for (const std::regex& foreign : {std::regex("\\brate\\b", std::regex::icase),
                                     std::regex("each of the three bands", std::regex::icase),
                                     std::regex("crossover", std::regex::icase)})
        EXPECT_FALSE(std::regex_search(page, foreign));
}
