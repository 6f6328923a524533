/*
 * Checks UIView on top of Qt: how a frame becomes widget geometry, when layout runs, how
 * constraints follow a resize, what grab() paints, and when a removed view is freed. The fixture
 * readies Qt and binds the main RunLoop before each test body makes its views. Root views live on
 * the stack, while children are made with new, handed over with addSubview and not deleted here.
 */
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIBezierPath.h"
#include "platform/ui/UIView.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QPointer>

using namespace platform;

namespace {

class Views : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::qtApplication();
        // The removal test drains the main loop from its own body, so the loop is tied to the
        // thread that runs the tests.
        RunLoop::main().bindToCurrentThread();
    }
};

// Fills its bounds with one colour and counts its layout passes.
class SwatchView : public UIView {
public:
    explicit SwatchView(const CGRect& frame, UIColor colour = UIColor::redColor()) : UIView(frame), colour_(colour) {}
    int layouts = 0;

protected:
    void draw(const CGRect&) override {
        colour_.setFill();
        UIBezierPath::bezierPathWithRect(bounds()).fill();
    }
    void layoutSubviews() override { ++layouts; }

private:
    UIColor colour_;
};

QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

} // namespace

TEST_F(Views, FrameIsDoubleAndGeometryItsRounding) {
    UIView root({0, 0, 200, 100});
    auto* child = new UIView({10.4, 20.6, 100.5, 50.2});
    root.addSubview(child);
    EXPECT_EQ(child->frame(), (CGRect{10.4, 20.6, 100.5, 50.2}));
    EXPECT_EQ(child->bounds(), (CGRect{0, 0, 100.5, 50.2}));
    // The origin 10.4, 20.6 rounds to 10, 21 and the size 100.5, 50.2 to 101, 50. Rounding the far
    // edges instead (110.9 to 111, 70.8 to 71) gives the same size here.
    EXPECT_EQ(child->geometry(), QRect(10, 21, 101, 50));
    EXPECT_EQ(child->superview(), &root);
    EXPECT_EQ(root.subviews(), std::vector<UIView*>{child});
}

TEST_F(Views, ASizeChangeLaysOutAMoveDoesNot) {
    SwatchView view({0, 0, 100, 100});
    int observed = 0;
    view.setLayoutObserver([&] { ++observed; });
    view.setFrame({5, 5, 100, 100});
    EXPECT_EQ(view.layouts, 0);
    view.setFrame({5, 5, 120, 100});
    EXPECT_EQ(view.layouts, 1);
    EXPECT_EQ(observed, 1);
}

TEST_F(Views, PinnedChildFollowsItsParent) {
    UIView root({0, 0, 300, 200});
    auto* child = new UIView({1, 2, 3, 4});
    root.addSubview(child);
    child->setTranslatesAutoresizingMaskIntoConstraints(false);
    NSLayoutConstraint::activateConstraints({child->topAnchor().constraintEqualToAnchor(root.topAnchor()),
                                             child->leadingAnchor().constraintEqualToAnchor(root.leadingAnchor()),
                                             child->bottomAnchor().constraintEqualToAnchor(root.bottomAnchor()),
                                             child->trailingAnchor().constraintEqualToAnchor(root.trailingAnchor())});
    EXPECT_EQ(child->frame(), (CGRect{0, 0, 300, 200}));
    // No layout call follows the resize: the new size has to reach the child by the time frame()
    // returns.
    root.setFrame({0, 0, 640, 480});
    EXPECT_EQ(child->frame(), (CGRect{0, 0, 640, 480}));
}

TEST_F(Views, GrabbedViewShowsWhatItDrewWithTransformAndHiding) {
    SwatchView root({0, 0, 100, 100}, UIColor::whiteColor());
    auto* box = new SwatchView({10, 10, 20, 20}, UIColor::blueColor());
    root.addSubview(box);
    auto* inner = new SwatchView({0, 0, 5, 5}, UIColor::redColor());
    box->addSubview(inner);

    QImage image = root.grab().toImage();
    // In root's coordinates the box covers 10 to 30 and inner 10 to 15, so 12 falls on inner, 25
    // on the box alone and 50 on root.
    EXPECT_EQ(pixel(image, 12, 12), QColor(Qt::red));
    EXPECT_EQ(pixel(image, 25, 25), QColor(Qt::blue));
    EXPECT_EQ(pixel(image, 50, 50), QColor(Qt::white));

    // Doubled about its centre (20, 20): the box spans 0..40, its child 0..10.
    box->setTransform(CGAffineTransform::makeScale(2, 2));
    EXPECT_EQ(box->frame(), (CGRect{0, 0, 40, 40}));
    image = root.grab().toImage();
    EXPECT_EQ(pixel(image, 8, 8), QColor(Qt::red));
    EXPECT_EQ(pixel(image, 35, 35), QColor(Qt::blue));
    // The box's centre (10, 10) stays at (20, 20) in root, so (5, 5) lands at 20 + (5 - 10) * 2 =
    // 10 on both axes.
    EXPECT_EQ(box->convertPointToView({5, 5}, &root), (CGPoint{10, 10}));

    box->setTransform(CGAffineTransform::makeScale(0, 0));
    image = root.grab().toImage();
    EXPECT_EQ(pixel(image, 20, 20), QColor(Qt::white));

    // The zero scale is undone first, so that the white pixel below can only come from hiding.
    box->setTransform(CGAffineTransform::identity());
    box->setHidden(true);
    image = root.grab().toImage();
    EXPECT_EQ(pixel(image, 20, 20), QColor(Qt::white));
    box->setHidden(false);
    box->setAlpha(0.5);
    image = root.grab().toImage();
    // Half of blue's red 0 over white's 255 gives 127.5, and blue stays 255; the tolerance of 2
    // leaves room for rounding.
    EXPECT_NEAR(pixel(image, 25, 25).red(), 128, 2);
    EXPECT_NEAR(pixel(image, 25, 25).blue(), 255, 2);
}

TEST_F(Views, RemovedViewIsFreedUnlessKeptOrAddedAgain) {
    UIView root({0, 0, 50, 50});
    QPointer<UIView> dropped = new UIView({0, 0, 5, 5});
    QPointer<UIView> moved = new UIView({0, 0, 5, 5});
    root.addSubview(dropped);
    root.addSubview(moved);
    dropped->removeFromSuperview();
    moved->removeFromSuperview();
    // Added back before the loop is drained, so the drain has to spare this view and free only the
    // other.
    root.addSubview(moved);
    EXPECT_TRUE(dropped);
    RunLoop::main().drain();
    EXPECT_FALSE(dropped);
    // The next line dereferences the pointer, which QPointer clears when the view is destroyed, so
    // the test has to stop here if it is null.
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->superview(), &root);
}
