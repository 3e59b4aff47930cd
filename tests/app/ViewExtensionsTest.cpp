/*
 * Checks the ViewExtensions layout helpers by their result: views are put into a real 600 by 400
 * window, the helpers add constraints, and after a layout pass the frames are compared with values
 * worked out by hand. The title bar tests share one builder for a centred label with a spinner at
 * its right, while the others place a plain view in the content area. Frames mean nothing until
 * layoutIfNeeded has run, so each change to text or constraints is followed by a new pass before
 * its frames are read.
 */
#include "app/ViewExtensions.h"

#include <gtest/gtest.h>

#include "appkit/Application.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/TextField.h"
#include "appkit/Window.h"

namespace quellora {
namespace {

using appkit::LayoutAttribute;
using appkit::LayoutRelation;
using appkit::Rect;

class ViewExtensionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the full-size content style the content view reaches up under the title bar, so it is
    // 400 high and not 400 less the bar.
    _window = appkit::Window::create(Rect(0, 0, 600, 400), appkit::kWindowStyleMaskTitled |
                                                                appkit::kWindowStyleMaskClosable |
                                                                appkit::kWindowStyleMaskFullSizeContentView);
  }
  void TearDown() override { _window->close(); }

  // The title bar's label and spinner as the main window builds them.
  std::pair<std::shared_ptr<appkit::TextField>, std::shared_ptr<appkit::ProgressIndicator>> titleBar(
      const std::string& title) {
    auto bar = _window->titlebarView();
    auto label = appkit::TextField::labelWithString(title);
    label->setFont(appkit::Font::fontWithName("Helvetica Neue Light", 18));
    bar->addSubview(label);
    ViewExtensions::constrainToSuperview(label, LayoutAttribute::CenterX);
    ViewExtensions::constrainToSuperview(label, LayoutAttribute::CenterY);
    // The limit is the bar's width plus a negative offset: 600 - 270 = 330.
    ViewExtensions::constrainToSuperviewOffsetRelation(label, LayoutAttribute::Width, -270, LayoutRelation::LessThanOrEqual);
    // At 50 the label's wish to show its whole text is weak, so a long title gives in to the width
    // limit.
    label->setContentCompressionResistancePriority(50, appkit::LayoutConstraintOrientation::Horizontal);
    auto spinner = std::make_shared<appkit::ProgressIndicator>();
    spinner->setStyle(appkit::ProgressIndicatorStyle::Spinning);
    spinner->setControlSize(appkit::ControlSize::Small);
    bar->addSubview(spinner);
    ViewExtensions::constrainToSuperview(spinner, LayoutAttribute::CenterY);
    // Two points of gap at priority 250, well below a required constraint, so the placement can be
    // overruled.
    ViewExtensions::constrainToRightOfOffsetPriority(spinner, label, 2, 250);
    return {label, spinner};
  }

  std::shared_ptr<appkit::Window> _window;
};

TEST_F(ViewExtensionsTest, TitleLabelIsAllowedAtMostTheBarLess270) {
  auto [label, spinner] = titleBar(std::string(60, 'M'));
  // Guards the test itself: a title that fitted into 330 points would never touch the limit.
  ASSERT_GT(label->intrinsicContentSize().width, 330);
  _window->layoutIfNeeded();
  EXPECT_FALSE(label->translatesAutoresizingMaskIntoConstraints());
  EXPECT_NEAR(label->frame().width(), 330, 1e-6);
  // Centred at 300 and 330 wide, the label runs from 135 to 465, which puts the spinner at 467.
  EXPECT_NEAR(label->frame().midX(), 300, 1e-6);
  EXPECT_NEAR(label->frame().midY(), appkit::Window::kTitleBarHeight / 2, 1e-6);
  // The spinner sits 2 points right of the label, centred vertically.
  EXPECT_NEAR(spinner->frame().minX(), label->frame().maxX() + 2, 1e-6);
  EXPECT_NEAR(spinner->frame().midY(), appkit::Window::kTitleBarHeight / 2, 1e-6);
  EXPECT_EQ(spinner->frame().size, (appkit::Size{16, 16}));

  // A short title keeps its width, and the spinner follows it.
  label->setStringValue("Radio");
  // The new text changes the label's intrinsic width, and the frames follow only with another
  // pass.
  _window->layoutIfNeeded();
  EXPECT_NEAR(label->frame().width(), label->intrinsicContentSize().width, 1e-6);
  EXPECT_NEAR(spinner->frame().minX(), label->frame().maxX() + 2, 1e-6);
}

TEST_F(ViewExtensionsTest, SpinnerPlacementGivesWayToARequiredConstraint) {
  auto [label, spinner] = titleBar("Radio");
  // Puts the spinner's left edge at 1 * bar left + 10, which contradicts the place beside the
  // centred label.
  auto pinned = appkit::LayoutConstraint::constraintWithItem(spinner, LayoutAttribute::Left, LayoutRelation::Equal,
                                                             _window->titlebarView(), LayoutAttribute::Left, 1, 10);
  pinned->setActive(true);
  ::testing::internal::CaptureStderr();
  // Only this pass is captured, because a conflict between constraints is reported while they are
  // being solved.
  _window->layoutIfNeeded();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NEAR(spinner->frame().minX(), 10, 1e-6);
  EXPECT_NEAR(label->frame().midX(), 300, 1e-6);  // the label is not pulled along
  EXPECT_EQ(log.find("Unable to simultaneously"), std::string::npos) << "a priority-250 wish is no conflict: " << log;
}

TEST_F(ViewExtensionsTest, BrowserViewFillsTheContentBelowTheTitleBar) {
  auto content = _window->contentView();
  auto browser = std::make_shared<appkit::View>();
  content->addSubview(browser);
  // The guide covers the part of the window below the title bar; aligning with the content view's
  // own top would slide the browser under the bar.
  ASSERT_NE(ViewExtensions::alignToTopOf(browser, _window->contentLayoutGuide()), nullptr);
  ViewExtensions::constrainToSuperview(browser, LayoutAttribute::Bottom);
  ViewExtensions::constrainToSuperview(browser, LayoutAttribute::Left);
  ViewExtensions::constrainToSuperview(browser, LayoutAttribute::Right);
  _window->layoutIfNeeded();
  // The origin stays at 0, 0 although the bar takes its height off the top, since y counts upwards
  // from the bottom edge.
  EXPECT_EQ(browser->frame(), Rect(0, 0, 600, 400 - appkit::Window::kTitleBarHeight));
}

TEST_F(ViewExtensionsTest, OffsetsAndFixedSizesCentreAView) {
  auto content = _window->contentView();
  auto chooser = std::make_shared<appkit::View>();
  content->addSubview(chooser);
  ViewExtensions::constrainToWidthHeight(chooser, 320, 200);
  // Added to the view itself, not activated through a superview.
  ASSERT_EQ(chooser->constraints().size(), 2u);
  EXPECT_TRUE(content->constraints().empty());
  ViewExtensions::constrainToSuperview(chooser, LayoutAttribute::CenterX);
  auto offset = ViewExtensions::constrainToSuperviewOffset(chooser, LayoutAttribute::CenterY, 30);
  ASSERT_NE(offset, nullptr);
  EXPECT_TRUE(offset->isActive());
  EXPECT_EQ(offset->constant(), 30);
  _window->layoutIfNeeded();
  // x is (600 - 320) / 2 = 140; the vertical centre is 400 / 2 + 30 = 230, so y is 230 - 100 =
  // 130.
  EXPECT_EQ(chooser->frame(), Rect(140, 130, 320, 200));
}

TEST_F(ViewExtensionsTest, HelpersNeedTheSuperviewWhenTheyRun) {
  auto orphan = std::make_shared<appkit::View>();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ViewExtensions::constrainToSuperview(orphan, LayoutAttribute::Left), nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no superview"), std::string::npos);
  // The helper switches the autoresizing translation off even when it then finds no superview and
  // returns null.
  EXPECT_FALSE(orphan->translatesAutoresizingMaskIntoConstraints());
  // Fixed sizes need none.
  ViewExtensions::constrainToWidthHeight(orphan, 12, 12);
  orphan->layoutSubtreeIfNeeded();
  EXPECT_EQ(orphan->constraints().size(), 2u);
}

}  // namespace
}  // namespace quellora
