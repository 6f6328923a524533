/*
 * Checks the view helpers: pinning, image loading, unique names, the list of capitals and the
 * colour accessors. The loading tests drive a loopback HTTP server and the main run loop from the
 * test thread: a loader is called on a view that already holds an image, the loop is run so the
 * answer can come back, and then the view's image and the captured console lines are compared with
 * the expected ones. The other tests call their helpers directly and need no server.
 */
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIImageView.h"
#include "shared/Common/ColorComponents.h"
#include "shared/Common/NameHelpers.h"
#include "shared/Common/ViewHelpers.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QuotedNames.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <set>

using namespace platform;

namespace {

class ViewHelpers : public ::testing::Test {
protected:
    // The main run loop is bound to the thread of the test, so that the tests can run queued
    // results themselves with runUntil(), runFor() and drain().
    void SetUp() override {
        test_support::qtApplication();
        RunLoop::main().bindToCurrentThread();
    }
};

// Encodes a red image of the given size in memory. The size is what the loading test later
// recognises the picture by.
std::string pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

} // namespace

TEST_F(ViewHelpers, PinningFillsTheSuperviewAndDoesNothingWithoutOne) {
    // Without a superview the call must leave everything as it was: the mask flag, the empty
    // constraint list and the frame.
    UIView lone({1, 2, 3, 4});
    pinToSuperviewEdges(lone);
    EXPECT_TRUE(lone.translatesAutoresizingMaskIntoConstraints());
    EXPECT_TRUE(lone.constraints().empty());
    EXPECT_EQ(lone.frame(), (CGRect{1, 2, 3, 4}));

    UIView parent({0, 0, 320, 200});
    auto* child = new UIView({5, 5, 10, 10});
    parent.addSubview(child);
    pinToSuperviewEdges(*child);
    EXPECT_FALSE(child->translatesAutoresizingMaskIntoConstraints());
    EXPECT_EQ(child->frame(), (CGRect{0, 0, 320, 200}));
    // Resizing the parent after the call shows that the pin lasts and is more than a single copy
    // of the parent's bounds.
    parent.setFrame({0, 0, 1024, 400});
    EXPECT_EQ(child->frame(), (CGRect{0, 0, 1024, 400}));
}

TEST_F(ViewHelpers, LoadersFetchInTheBackgroundAndKeepTheImageOnBadAnswers) {
    test_support::LoopbackHTTPServer server({
        {"/knob.png", {200, pngBytes(6, 4), {{"Content-Type", "image/png"}}, std::nullopt}},
        {"/text", {200, "no image here", {}, std::nullopt}},
        {"/missing.png", {404, "not found", {}, std::nullopt}},
    });
    // Replacement is judged by pointer: as long as view.image() equals keep, no loader has set
    // another image.
    const auto keep = std::make_shared<UIImage>(QImage(2, 2, QImage::Format_ARGB32));
    struct Case {
        const char* name;
        bool async;  // the getImageFromURLString form
        std::string url;
        bool fetched;  // the request reaches the server
        bool replaced;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"image", false, server.url("/knob.png"), true, true, {}},
        {"no image", false, server.url("/text"), true, false, {"UIImageView::loadFrom() : Could not assign image."}},
        {"status 404", false, server.url("/missing.png"), true, false, {"UIImageView::loadFrom() : Could not encode image data."}},
        {"empty text", false, "", false, false, {"UIImageView::loadFrom() : Could not encode url string : ''"}},
        {"other scheme", false, "ftp://127.0.0.1/knob.png", false, false,
         {"UIImageView::loadFrom() : Could not encode url string : 'ftp://127.0.0.1/knob.png'"}},
        {"task image", true, server.url("/knob.png"), true, true, {"Fetched image successfully"}},
        {"task 404", true, server.url("/missing.png"), true, false, {}},
        {"task bad url", true, "http://", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedConsoleCapture console;
        UIImageView view(keep);
        // The server's list of paths grows over all cases, so the count before the call is what
        // tells this case's request from earlier ones.
        const std::size_t served = server.requestedPaths().size();
        c.async ? getImageFromURLString(view, c.url) : loadFrom(view, c.url);
        if (c.fetched) {
            // Bounded: the server answers at once, and the result comes back through the main queue.
            RunLoop::main().runUntil([&] { return server.requestedPaths().size() > served && (!c.replaced || view.image() != keep); }, 5.0);
            // Where no replacement is expected, the wait above ends as soon as the request is
            // seen. This extra time lets a wrong late image or console line arrive before the
            // checks.
            RunLoop::main().runFor(0.2);
        }
        RunLoop::main().drain();
        EXPECT_EQ(view.image() != keep, c.replaced);
        if (c.replaced) {
            ASSERT_NE(view.image(), nullptr);
            // 6 by 4 is the size served as /knob.png; the image kept from before is 2 by 2.
            EXPECT_EQ(view.image()->size(), (CGSize{6, 4}));
        }
        // The whole list is compared, so silence is checked too: loadFrom() says nothing on
        // success, and the task form says nothing on a 404 or a bad address.
        EXPECT_EQ(console.lines(), c.lines);
    }
}

// An address refused is named quoted once, escaped and bounded, whatever it holds.
TEST_F(ViewHelpers, ARefusedAddressIsQuotedOnceEscapedAndBounded) {
    const auto keep = std::make_shared<UIImage>(QImage(2, 2, QImage::Format_ARGB32));
    for (const auto& path : test_support::hostilePaths("/images")) {
        const std::string url = "ftp://host" + path.string();
        SCOPED_TRACE(url.substr(0, 80));
        ScopedConsoleCapture console;
        UIImageView view(keep);
        loadFrom(view, url);
        RunLoop::main().drain();
        const auto lines = console.lines();
        // Stops the test unless there is exactly one line, since the checks below read lines[0].
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("UIImageView::loadFrom() : Could not encode url string : ")) << lines[0].substr(0, 200);
        EXPECT_TRUE(test_support::quotesOnce(lines[0], url));
    }
}

TEST_F(ViewHelpers, UniqueNamesDifferAndShareThePrefix) {
    const std::string a = uniqueName("prefix");
    const std::string b = uniqueName("prefix");
    EXPECT_NE(a, b);
    // rfind() with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(a.rfind("prefix-", 0), 0u);
    EXPECT_EQ(b.rfind("prefix-", 0), 0u);
    // An empty prefix still gets the separator, while the call without an argument uses a default
    // that does not begin with it.
    EXPECT_EQ(uniqueName("").front(), '-');
    EXPECT_NE(uniqueName().front(), '-');
}

TEST_F(ViewHelpers, CapitalsAreTheFixedList) {
    const auto& list = capitals();
    ASSERT_EQ(list.size(), 197u);
    EXPECT_EQ(list.front(), "Kabul");
    EXPECT_EQ(list.back(), "Harare");
    // A set drops duplicates, so an unchanged size proves that no name occurs twice.
    EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), 197u);
    EXPECT_EQ(list[44], "Copenagen");
    EXPECT_EQ(list[29], "Yaoundé");
}

TEST_F(ViewHelpers, ColourComponents) {
    // Four different values, each exact in binary, so that a mixed-up channel shows and no
    // rounding gets in the way.
    const UIColor colour(0.25, 0.5, 0.75, 0.125);
    EXPECT_DOUBLE_EQ(redValue(colour), 0.25);
    EXPECT_DOUBLE_EQ(greenValue(colour), 0.5);
    EXPECT_DOUBLE_EQ(blueValue(colour), 0.75);
    EXPECT_DOUBLE_EQ(alphaValue(colour), 0.125);
    EXPECT_NEAR(redValue(UIColor::lightGrayColor()), 2.0 / 3.0, 1e-12);
    EXPECT_DOUBLE_EQ(alphaValue(UIColor::lightGrayColor()), 1.0);
}
