// The small views and cells drawn into bitmaps and probed by pixel, and set up by interface files.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "appkit/Bitmap.h"
#include "appkit/Button.h"
#include "appkit/GraphicsContext.h"
#include "appkit/InterfaceFile.h"
#include "ui/ZVButtonCell.h"
#include "ui/ZVContainerView.h"
#include "ui/ZVPopUpButtonCell.h"
#include "ui/ZVTextField.h"

namespace quellora {
namespace {

using appkit::Bitmap;
using appkit::Color;
using appkit::Point;
using appkit::Rect;

const Color kRed{1, 0, 0, 1};

// Runs `draw` with a fresh transparent canvas of `size` points as the current context.
template <class Draw>
Bitmap render(appkit::Size size, Draw draw) {
  // The context lives on this stack frame, so it stops being current before the function returns;
  // otherwise later drawing would go to a destroyed object.
  appkit::GraphicsContext context(size);
  appkit::GraphicsContext::setCurrent(&context);
  draw();
  appkit::GraphicsContext::setCurrent(nullptr);
  return context.bitmap();
}

// The pixel at a point (x, y upwards) of a bitmap whose rows run top down.
const std::uint8_t* at(const Bitmap& bitmap, int x, int y) { return bitmap.pixel(x, bitmap.height() - 1 - y); }
bool clear(const Bitmap& bitmap, int x, int y) { return at(bitmap, x, y)[3] == 0; }
// The limits leave room for slight colour differences but not for partial cover: an antialiased
// edge pixel with alpha near 128 is neither red nor clear.
bool red(const Bitmap& bitmap, int x, int y) {
  const auto* p = at(bitmap, x, y);
  return p[3] > 200 && p[0] > 200 && p[1] < 60 && p[2] < 60;
}
// Any alpha above zero counts, even the faintest edge, so a result of 0 means the drawing left no
// trace. The row order does not matter for a count, so the rows are read without a flip.
int paintedPixels(const Bitmap& bitmap) {
  int painted = 0;
  for (int y = 0; y < bitmap.height(); ++y) {
    for (int x = 0; x < bitmap.width(); ++x) painted += bitmap.pixel(x, y)[3] != 0;
  }
  return painted;
}

TEST(ContainerViewTest, WithoutAColourItDrawsNothingWhateverItsCorners) {
  for (bool round : {false, true}) {
    // No background colour is set on this view, so the corner setting is the one thing that
    // differs between the two passes.
    auto view = std::make_shared<ZVContainerView>(Rect(0, 0, 60, 40));
    view->setRoundCorners(round);
    const Bitmap picture = render({60, 40}, [&] { view->drawRect(view->bounds()); });
    EXPECT_EQ(paintedPixels(picture), 0) << "round " << round;
  }
}

TEST(ContainerViewTest, RoundedFillCoversTheWholeBoundsLeavingTheCornersClear) {
  auto view = std::make_shared<ZVContainerView>(Rect(0, 0, 60, 40));
  view->setBackgroundColor(kRed);
  view->setRoundCorners(true);
  // A dirty rectangle much smaller than the view still gets the whole rounded shape.
  const Bitmap picture = render({60, 40}, [&] { view->drawRect(Rect(10, 10, 8, 8)); });
  // The dirty rectangle ends at x 18 and y 18, so the pixel at (30, 20) can be red only if the
  // fill ignores it.
  EXPECT_TRUE(red(picture, 30, 20)) << "centre, outside the dirty rectangle";
  EXPECT_TRUE(red(picture, 1, 20)) << "left edge";
  EXPECT_TRUE(red(picture, 30, 38)) << "top edge";
  // These are the outermost pixels of a 60 by 40 canvas, whose indices run to 59 and 39. They must
  // be wholly transparent, so the curve may not touch them even with a faint edge.
  for (Point corner : {Point{0, 0}, Point{59, 0}, Point{0, 39}, Point{59, 39}}) {
    EXPECT_TRUE(clear(picture, static_cast<int>(corner.x), static_cast<int>(corner.y))) << corner.x << "," << corner.y;
  }
  EXPECT_TRUE(view->allowsVibrancy());
}

TEST(ContainerViewTest, SquareFillStaysInsideTheDirtyRectangle) {
  auto view = std::make_shared<ZVContainerView>(Rect(0, 0, 60, 40));
  view->setBackgroundColor(kRed);
  const Bitmap picture = render({60, 40}, [&] { view->drawRect(Rect(10, 10, 20, 10)); });
  // The rectangle spans columns 10 to 29 and rows 10 to 19, so the two probes are opposite corner
  // pixels. With both red and exactly 200 pixels painted, the fill neither falls short there nor
  // bleeds over the edge.
  EXPECT_TRUE(red(picture, 10, 10));
  EXPECT_TRUE(red(picture, 29, 19));
  EXPECT_EQ(paintedPixels(picture), 20 * 10) << "nothing outside the dirty rectangle";
}

// A button drawn with a red bezel behind its (empty) title.
Bitmap renderButton(const std::shared_ptr<ZVButtonCell>& cell) {
  // The button's frame starts at the origin and has the canvas's size, so bounds and canvas
  // coordinates agree and (40, 12) is the middle of the bezel.
  auto button = std::make_shared<appkit::Button>(Rect(0, 0, 80, 24));
  button->setCell(cell);
  cell->setBackgroundColor(kRed);
  return render({80, 24}, [&] { button->drawRect(button->bounds()); });
}

TEST(ButtonCellTest, AHiddenBezelIsNotDrawn) {
  // The visible bezel is the control case: it proves that this setup paints red, so the zero count
  // below comes from the hidden bezel and not from a button that never draws.
  auto shown = std::make_shared<ZVButtonCell>();
  EXPECT_TRUE(red(renderButton(shown), 40, 12));
  auto hidden = std::make_shared<ZVButtonCell>();
  hidden->setBezelHidden(true);
  EXPECT_EQ(paintedPixels(renderButton(hidden)), 0);
}

TEST(ButtonCellTest, TheTextOffsetMovesTheStandardTitleRectangle) {
  const Rect bounds(0, 0, 120, 24);
  // The expected rectangles come from plain toolkit cells instead of fixed numbers, so the test
  // depends only on the shift and not on the toolkit's own insets.
  const Rect standard = appkit::ButtonCell().titleRectForBounds(bounds);
  const Rect standardPopUp = appkit::PopUpButtonCell().titleRectForBounds(bounds);
  // The zero offset shows that the subclasses add no shift of their own, and -3.5 shows that a
  // fraction is kept rather than rounded.
  for (Point offset : {Point{0, 0}, Point{2, -1}, Point{-3.5, 4}}) {
    ZVButtonCell button;
    button.setTextOffset(offset);
    ZVPopUpButtonCell popUp;
    popUp.setTextOffset(offset);
    EXPECT_EQ(button.titleRectForBounds(bounds), standard.offsetBy(offset.x, offset.y)) << offset.x << "," << offset.y;
    EXPECT_EQ(popUp.titleRectForBounds(bounds), standardPopUp.offsetBy(offset.x, offset.y)) << offset.x << "," << offset.y;
  }
}

// The leftmost column of red pixels in the middle row, or -1.
int leftmostRed(const Bitmap& bitmap) {
  // Scans from the left and skips an edge column that is only partly covered, since red() needs an
  // alpha above 200. The answer can therefore lie one column right of the true edge.
  for (int x = 0; x < bitmap.width(); ++x) {
    if (red(bitmap, x, bitmap.height() / 2)) return x;
  }
  return -1;
}

TEST(PopUpButtonCellTest, TheImageStandsBeforeTheTitleWhereTheAlignmentPutsIt) {
  auto image = std::make_shared<appkit::Image>([] {
    Bitmap square(16, 16);
    // Each pixel takes four bytes, so the step is 4; offset 0 is red and offset 3 is alpha, the
    // same layout red() reads.
    for (auto it = square.pixels().begin(); it != square.pixels().end(); it += 4) {
      it[0] = 255;
      it[3] = 255;
    }
    return square;
  }());
  // The standard title rectangle of this frame starts at x 20 and is 160 points wide.
  const Rect frame(14, 0, 172, 20);
  // The expected positions below are built on x 20 and width 160, so the test stops here if the
  // toolkit's title rectangle differs.
  ASSERT_EQ(appkit::PopUpButtonCell().titleRectForBounds(frame), Rect(20, 0, 160, 20));
  const std::string title = "Living Room";
  // The width is measured, not assumed, because it depends on the system font. It must exceed 20
  // so that the titled cases land clearly apart from the untitled ones.
  const double titleWidth = appkit::Font::systemFontOfSize(0)->widthOfString(title);
  ASSERT_GT(titleWidth, 20);
  struct Case {
    const char* what;
    appkit::TextAlignment alignment;
    bool match;
    std::string title;
    Point offset;
    // Left edge of the image in canvas points, compared with a tolerance of 1.
    double expectedX;
  };
  // The image is 16 wide and ends 10 before the text, so it starts 26 before it. An empty centred
  // title begins at 20 + 80 = 100, giving 74; a right-aligned one begins at 180, giving 154. A
  // centred title 70 wide would begin at 65, giving 39. A text offset of 2 moves the image along,
  // from 74 to 76. The other alignments, or matching switched off, leave it at the frame's left
  // edge, 14.
  const Case cases[] = {
      {"centred, no title", appkit::TextAlignment::Center, true, "", {}, 20 + 80 - 16 - 10},
      {"right, no title", appkit::TextAlignment::Right, true, "", {}, 20 + 160 - 16 - 10},
      {"centred title", appkit::TextAlignment::Center, true, title, {}, 20 + (160 - titleWidth) / 2 - 26},
      {"right title", appkit::TextAlignment::Right, true, title, {}, 20 + 160 - titleWidth - 26},
      {"centred, offset title", appkit::TextAlignment::Center, true, "", {2, -1}, 22 + 80 - 26},
      {"left", appkit::TextAlignment::Left, true, title, {}, 14},
      {"natural", appkit::TextAlignment::Natural, true, title, {}, 14},
      {"justified", appkit::TextAlignment::Justified, true, title, {}, 14},
      {"centred, not matching", appkit::TextAlignment::Center, false, title, {}, 14},
  };
  for (const Case& c : cases) {
    auto cell = std::make_shared<ZVPopUpButtonCell>();
    cell->setImage(image);
    cell->setTitle(c.title);
    cell->setAlignment(c.alignment);
    cell->setImageShouldMatchTextAlignment(c.match);
    cell->setTextOffset(c.offset);
    auto control = std::make_shared<appkit::Button>(frame);
    // The cell draws directly, with the button passed only as its control view. The canvas is 200
    // wide so that the frame, which ends at 186, fits without being cut.
    const Bitmap picture = render({200, 20}, [&] { cell->drawImageWithFrame(frame, *control); });
    // The standard drawing puts the image at the frame's left edge; allow for the antialiased edge.
    EXPECT_NEAR(leftmostRed(picture), c.expectedX, 1) << c.what;
  }
  // Without an image nothing is drawn, whatever the alignment.
  ZVPopUpButtonCell bare;
  // Both settings that move an image are on, so this takes the matching path with no image to
  // measure or place.
  bare.setImageShouldMatchTextAlignment(true);
  bare.setAlignment(appkit::TextAlignment::Center);
  auto control = std::make_shared<appkit::Button>(frame);
  EXPECT_EQ(paintedPixels(render({200, 20}, [&] { bare.drawImageWithFrame(frame, *control); })), 0);
}

TEST(TextFieldTest, ALabelIsAPlainText) {
  auto label = ZVTextField::initLabelWithFrame(Rect(3, 4, 50, 20));
  EXPECT_EQ(label->frame(), Rect(3, 4, 50, 20));
  EXPECT_FALSE(label->isBezeled());
  EXPECT_FALSE(label->drawsBackground());
  EXPECT_FALSE(label->isEditable());
  EXPECT_FALSE(label->isSelectable());
  EXPECT_FALSE(label->acceptsFirstResponder());
  // The label has been given no text, so a painted pixel could only come from decoration.
  EXPECT_EQ(paintedPixels(render({50, 20}, [&] { label->drawRect(label->bounds()); })), 0) << "no bezel, no background";
}

TEST(SmallViewsInterfaceFileTest, FilesSetTheViewsAndCellsProperties) {
  // The file refers to these classes by name, so they are registered before anything is
  // instantiated from it.
  ZVContainerView::registerClass();
  ZVButtonCell::registerClass();
  ZVPopUpButtonCell::registerClass();
  std::string error;
  auto file = appkit::InterfaceFile::fromJson(R"({"objects": [
      {"class": "ZVContainerView", "id": "box", "frame": [0, 0, 100, 50],
       "properties": {"backgroundColor": [0, 0.5, 1], "roundCorners": true},
       "subviews": [
         {"class": "NSButton", "id": "button", "cellClass": "ZVButtonCell",
          "cellProperties": {"bezelHidden": true, "textOffset": [2, -1]}},
         {"class": "NSButton", "id": "popUp", "cellClass": "ZVPopUpButtonCell",
          "cellProperties": {"imageShouldMatchTextAlignment": true, "textOffset": [0, 3]}}]}]})",
                                              "Small", &error);
  ASSERT_NE(file, nullptr) << error;
  std::vector<std::shared_ptr<foundation::Object>> objects;
  ASSERT_TRUE(file->instantiateWithOwner(nullptr, &error, &objects)) << error;
  // Only top-level objects are collected: the two buttons are reached through the box's subviews
  // and do not count here.
  ASSERT_EQ(objects.size(), 1u);
  auto box = std::dynamic_pointer_cast<ZVContainerView>(objects.front());
  ASSERT_NE(box, nullptr);
  // The file gives three colour components, and the missing alpha is expected to become 1.
  EXPECT_EQ(box->backgroundColor(), (Color{0, 0.5, 1, 1}));
  EXPECT_TRUE(box->roundCorners());
  ASSERT_EQ(box->subviews().size(), 2u);
  // The cast yields null if the button kept its ordinary cell, so the check after it proves that
  // cellClass took effect before any property is read.
  auto button = std::dynamic_pointer_cast<ZVButtonCell>(std::dynamic_pointer_cast<appkit::Control>(box->subviews()[0])->cell());
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->bezelHidden());
  EXPECT_EQ(button->textOffset(), (Point{2, -1}));
  auto popUp =
      std::dynamic_pointer_cast<ZVPopUpButtonCell>(std::dynamic_pointer_cast<appkit::Control>(box->subviews()[1])->cell());
  ASSERT_NE(popUp, nullptr);
  EXPECT_TRUE(popUp->imageShouldMatchTextAlignment());
  EXPECT_EQ(popUp->textOffset(), (Point{0, 3}));

  // A value of the wrong kind fails the load and names what was wrong.
  struct Bad {
    const char* json;
    const char* named;
  };
  // The first case has a colour component of 2, the second a string where a pair of numbers
  // belongs, and the third sets bezelHidden on a button without a cellClass, whose standard cell
  // has no such property. All three parse, and fail only when instantiated.
  for (const Bad& bad : {Bad{R"({"objects": [{"class": "ZVContainerView", "properties": {"backgroundColor": [2, 0, 0]}}]})",
                             "backgroundColor"},
                         Bad{R"({"objects": [{"class": "NSButton", "cellClass": "ZVButtonCell",
                                 "cellProperties": {"textOffset": "left"}}]})",
                             "textOffset"},
                         Bad{R"({"objects": [{"class": "NSButton", "cellProperties": {"bezelHidden": true}}]})",
                             "bezelHidden"}}) {
    auto badFile = appkit::InterfaceFile::fromJson(bad.json, "Bad", &error);
    ASSERT_NE(badFile, nullptr) << error;
    std::vector<std::shared_ptr<foundation::Object>> made;
    // Cleared so that the text searched below was written by this instantiation and not left by an
    // earlier step.
    error.clear();
    EXPECT_FALSE(badFile->instantiateWithOwner(nullptr, &error, &made)) << bad.named;
    EXPECT_NE(error.find(bad.named), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quellora
