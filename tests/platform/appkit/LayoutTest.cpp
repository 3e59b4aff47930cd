/*
 * Builds small view trees, relates the views by constraints or autoresizing masks, runs a layout
 * pass and compares the resulting frames with expected ones. Views must be added to their tree
 * before `pin` relates them, because activation looks for a common ancestor. Frames are read after
 * `layoutSubtreeIfNeeded` or `layoutIfNeeded`, and are in the superview's coordinates with y
 * growing upwards. The later tests use the AppKit fixture, for a real window's layout guide and
 * for a control's intrinsic size.
 */
#include <gtest/gtest.h>

#include "AppKitTestSupport.h"
#include "appkit/Button.h"
#include "appkit/LayoutConstraint.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/TextField.h"
#include "appkit/View.h"

namespace appkit {
namespace {

using testing::AppKitTest;

// `other` is an Object rather than a View because a window's content layout guide is passed here
// as well. The multiplier is fixed at 1, so the relation reads attribute = otherAttribute +
// constant. A failed activation is not reported here: callers see it through `isActive()` on the
// result.
std::shared_ptr<LayoutConstraint> pin(const std::shared_ptr<View>& view, LayoutAttribute attribute,
                                      const std::shared_ptr<foundation::Object>& other, LayoutAttribute otherAttribute,
                                      double constant = 0, LayoutRelation relation = LayoutRelation::Equal) {
  auto constraint = LayoutConstraint::constraintWithItem(view, attribute, relation, other, otherAttribute, 1, constant);
  constraint->setActive(true);
  return constraint;
}

TEST(LayoutTest, ConstraintsPlaceViewsInTheirSuperview) {
  auto root = std::make_shared<View>(Rect(0, 0, 500, 200));
  auto box = std::make_shared<View>(Rect(10, 10, 40, 40));
  root->addSubview(box);
  auto inner = std::make_shared<View>();
  box->addSubview(inner);
  // With translation off, the box's starting frame of 10, 10, 40, 40 has no part in the result.
  for (const auto& view : {box, inner}) view->setTranslatesAutoresizingMaskIntoConstraints(false);
  pin(box, LayoutAttribute::Left, root, LayoutAttribute::Left, 22);
  pin(box, LayoutAttribute::Right, root, LayoutAttribute::Right, -22);
  pin(box, LayoutAttribute::CenterY, root, LayoutAttribute::CenterY);
  // A height of its own has no second item, so the constant is the height itself and the
  // constraint is added straight to the box.
  box->addConstraint(LayoutConstraint::constraintWithItem(box, LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                                          LayoutAttribute::NotAnAttribute, 1, 26));
  // The inner view relates to its superview, which is itself placed by constraints.
  pin(inner, LayoutAttribute::Left, box, LayoutAttribute::Left, 18);
  // Right constants are negative because they are offsets from the right edge. The inner width is
  // 456 - 18 - 18 = 420.
  pin(inner, LayoutAttribute::Right, box, LayoutAttribute::Right, -18);
  pin(inner, LayoutAttribute::Top, box, LayoutAttribute::Top);
  pin(inner, LayoutAttribute::Bottom, box, LayoutAttribute::Bottom);
  root->layoutSubtreeIfNeeded();
  // Left is 22 and right is 500 - 22 = 478, which gives width 456. The centre is at y 100, so a
  // height of 26 starts at 100 - 13 = 87.
  EXPECT_EQ(box->frame(), Rect(22, 87, 456, 26));
  EXPECT_EQ(inner->frame(), Rect(18, 0, 420, 26));  // in the box's coordinates
}

TEST(LayoutTest, ActivationGoesToTheCommonAncestorAndRemovalDropsConstraints) {
  auto root = std::make_shared<View>(Rect(0, 0, 300, 100));
  auto a = std::make_shared<View>();
  auto b = std::make_shared<View>();
  root->addSubview(a);
  root->addSubview(b);
  auto constraint = pin(a, LayoutAttribute::Left, b, LayoutAttribute::Right, 2);
  EXPECT_TRUE(constraint->isActive());
  // The siblings `a` and `b` meet in `root`, so the constraint is stored there although neither
  // item is `root`.
  ASSERT_EQ(root->constraints().size(), 1u);
  // Items in different trees share no ancestor: the constraint stays inactive.
  auto stranger = std::make_shared<View>();
  EXPECT_FALSE(pin(stranger, LayoutAttribute::Left, a, LayoutAttribute::Left)->isActive());
  // Removing a view drops the constraints that refer to it.
  b->removeFromSuperview();
  // The local pointer keeps the constraint alive after `root` has dropped it, so its state can
  // still be read.
  EXPECT_FALSE(constraint->isActive());
  EXPECT_TRUE(root->constraints().empty());
  constraint->setActive(false);  // harmless on an inactive constraint
}

TEST(LayoutTest, CompressionResistanceYieldsToARequiredMaximum) {
  // A label whose text wants 500 points in a bar that allows it 330.
  auto bar = std::make_shared<View>(Rect(0, 0, 600, 22));
  auto label = TextField::labelWithString(std::string(80, 'W'));
  // The text must want more than the limit, or the maximum below would never come into play.
  ASSERT_GT(label->intrinsicContentSize().width, 330);
  bar->addSubview(label);
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  // The label resists squeezing with priority 50 only, so the width limit wins over its intrinsic
  // width.
  label->setContentCompressionResistancePriority(50, LayoutConstraintOrientation::Horizontal);
  pin(label, LayoutAttribute::CenterX, bar, LayoutAttribute::CenterX);
  pin(label, LayoutAttribute::CenterY, bar, LayoutAttribute::CenterY);
  // The limit is 600 - 270 = 330. It is an upper bound, so it leaves shorter labels alone.
  pin(label, LayoutAttribute::Width, bar, LayoutAttribute::Width, -270, LayoutRelation::LessThanOrEqual);
  bar->layoutSubtreeIfNeeded();
  EXPECT_NEAR(label->frame().width(), 330, 1e-6);
  EXPECT_NEAR(label->frame().midX(), 300, 1e-6);
  EXPECT_NEAR(label->frame().height(), label->intrinsicContentSize().height, 1e-6);

  // A short title keeps its own width.
  label->setStringValue("Quellora");
  // The new text changes the intrinsic width, and another pass is needed before the frame shows
  // it.
  bar->layoutSubtreeIfNeeded();
  EXPECT_NEAR(label->frame().width(), label->intrinsicContentSize().width, 1e-6);
}

TEST(LayoutTest, AutoresizingMaskFollowsTheSuperviewBothWays) {
  auto root = std::make_shared<View>(Rect(0, 0, 200, 100));
  auto stretchy = std::make_shared<View>(Rect(10, 10, 180, 80));
  stretchy->setAutoresizingMask(kViewWidthSizable | kViewHeightSizable);
  auto pinnedRight = std::make_shared<View>(Rect(170, 70, 20, 20));
  pinnedRight->setAutoresizingMask(kViewMinXMargin | kViewMinYMargin);
  root->addSubview(stretchy);
  root->addSubview(pinnedRight);
  root->setFrameSize(Size{300, 150});
  // The root grew by 100 x 50. The sizable view takes that into its size, 180 + 100 and 80 + 50,
  // while the other keeps its size and its origin moves to 170 + 100 and 70 + 50. No layout pass
  // has run yet: resizing alone applies the masks.
  EXPECT_EQ(stretchy->frame(), Rect(10, 10, 280, 130));
  EXPECT_EQ(pinnedRight->frame(), Rect(270, 120, 20, 20));
  // A layout pass keeps what the masks gave.
  root->layoutSubtreeIfNeeded();
  EXPECT_EQ(stretchy->frame(), Rect(10, 10, 280, 130));
  EXPECT_EQ(pinnedRight->frame(), Rect(270, 120, 20, 20));
}

TEST(LayoutTest, ConflictingRequiredConstraintIsBrokenNotObeyed) {
  auto root = std::make_shared<View>(Rect(0, 0, 100, 100));
  auto view = std::make_shared<View>();
  root->addSubview(view);
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  // Adds an equal-width constraint with the default priority. Two different widths can't both
  // hold.
  auto fixed = [&](double width) {
    auto c = LayoutConstraint::constraintWithItem(view, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                                  LayoutAttribute::NotAnAttribute, 1, width);
    view->addConstraint(c);
  };
  fixed(40);
  fixed(60);
  ::testing::internal::CaptureStderr();
  root->layoutSubtreeIfNeeded();
  // The capture ends before the checks, so that a failure message can print the log.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Unable to simultaneously satisfy constraints"), std::string::npos) << log;
  // The constraint added first survives and the later one, 60, is given up.
  EXPECT_DOUBLE_EQ(view->frame().width(), 40);
}

class WindowLayoutTest : public AppKitTest {};

TEST_F(WindowLayoutTest, ContentLayoutGuideExcludesTheTitleBarOfAFullSizeWindow) {
  auto window = Window::create(Rect(0, 0, 600, 400), kWindowStyleMaskTitled | kWindowStyleMaskFullSizeContentView);
  auto content = window->contentView();
  EXPECT_EQ(content->frame(), Rect(0, 0, 600, 400));
  auto browser = std::make_shared<View>();
  content->addSubview(browser);
  browser->setTranslatesAutoresizingMaskIntoConstraints(false);
  // Only the top edge follows the guide. The other three follow the content view, which reaches up
  // behind the title bar.
  pin(browser, LayoutAttribute::Top, window->contentLayoutGuide(), LayoutAttribute::Top);
  pin(browser, LayoutAttribute::Bottom, content, LayoutAttribute::Bottom);
  pin(browser, LayoutAttribute::Left, content, LayoutAttribute::Left);
  pin(browser, LayoutAttribute::Right, content, LayoutAttribute::Right);
  window->layoutIfNeeded();
  EXPECT_EQ(browser->frame(), Rect(0, 0, 600, 400 - Window::kTitleBarHeight));
  // Resizing the window moves the guide with it.
  window->setFrame(Rect(0, 0, 800, 500), true);
  window->layoutIfNeeded();
  EXPECT_EQ(browser->frame(), Rect(0, 0, 800, 500 - Window::kTitleBarHeight));
  // The title bar is the close button's superview and spans the top.
  auto titlebar = window->standardWindowButton(WindowButton::Close)->superview();
  EXPECT_EQ(titlebar, window->titlebarView());
  EXPECT_EQ(titlebar->frame(), Rect(0, 500 - Window::kTitleBarHeight, 800, Window::kTitleBarHeight));
}

TEST_F(WindowLayoutTest, SmallSpinnerHasItsIntrinsicSize) {
  auto root = std::make_shared<View>(Rect(0, 0, 100, 40));
  auto spinner = std::make_shared<ProgressIndicator>();
  spinner->setStyle(ProgressIndicatorStyle::Spinning);
  spinner->setControlSize(ControlSize::Small);
  root->addSubview(spinner);
  spinner->setTranslatesAutoresizingMaskIntoConstraints(false);
  pin(spinner, LayoutAttribute::CenterY, root, LayoutAttribute::CenterY);
  pin(spinner, LayoutAttribute::Left, root, LayoutAttribute::Left, 5);
  root->layoutSubtreeIfNeeded();
  // Only the position is constrained, so the size of 16 x 16 is the control's own. Centred in 40
  // points, it starts at (40 - 16) / 2 = 12.
  EXPECT_EQ(spinner->frame(), Rect(5, 12, 16, 16));
}

}  // namespace
}  // namespace appkit
