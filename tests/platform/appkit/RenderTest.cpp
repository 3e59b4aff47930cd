/*
 * Draws windows, menus and shapes off screen and judges the results by their pixels. DebugRenderer
 * supplies the bitmaps for the window and menu tests, while the render tool is run through the
 * shell and its output files are decoded again. Views are placed in points with y running up from
 * the bottom, but bitmap rows run down from the top, so expected rows are found by subtracting
 * from the picture's height. Text is checked by counting pixels that differ from a sampled
 * background, so the tests do not depend on exact glyph shapes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AppKitTestSupport.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/DebugRenderer.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Menu.h"
#include "appkit/TextField.h"
#include "appkit/View.h"

namespace appkit {
namespace {

using testing::AppKitTest;
using testing::inkedPixels;

// The folder lies in the build tree; window.png and menu.png stay there after a run and can be
// looked at.
const std::filesystem::path kOutput = std::filesystem::path(QUELLORA_TEST_BINARY_DIR) / "renders";

// A view that fills itself white, then lets its superclass draw (the browser view's habit).
class WhiteView : public View {
 public:
  using View::View;
  // The fill has to come before the superclass draws, or it would cover what the superclass drew.
  void drawRect(Rect dirtyRect) override {
    Color::white().set();
    rectFill(dirtyRect);
    View::drawRect(dirtyRect);
  }
};

class RenderTest : public AppKitTest {
 protected:
  // Must run before the tests write here, since opening an output stream does not create missing
  // folders.
  void SetUp() override { std::filesystem::create_directories(kOutput); }
};

TEST_F(RenderTest, WindowPictureShowsItsViewsWhereTheyAre) {
  auto window = makeWindow("Quellora", Rect(0, 0, 200, 100));
  auto white = std::make_shared<WhiteView>(Rect(10, 10, 80, 40));  // bottom left of the content
  auto label = TextField::labelWithString("Hello");
  label->setFrameOrigin(Point{110, 20});
  window->contentView()->addSubview(white);
  window->contentView()->addSubview(label);
  const Bitmap picture = DebugRenderer::renderWindow(*window);
  ASSERT_EQ(picture.width(), 200);
  // 100 points of content and 22 of title bar.
  ASSERT_EQ(picture.height(), 122);  // content plus the title bar
  EXPECT_TRUE(DebugRenderer::writePNG(picture, (kOutput / "window.png").string()));

  // Pixel rows run top down: the white view's points y 10..50 are rows 72..112.
  const auto* inside = picture.pixel(50, 90);
  EXPECT_EQ(inside[0], 255);
  EXPECT_EQ(inside[1], 255);
  EXPECT_EQ(inside[2], 255);
  const auto* outside = picture.pixel(50, 60);
  EXPECT_LT(outside[0], 250);  // window background
  // The background is sampled from the picture itself, so the ink counts hold whatever colour the
  // window is painted in.
  const std::uint8_t background[3] = {outside[0], outside[1], outside[2]};
  // The label's origin is at y 20, so its bottom edge is row 122 - 20 = 102, and the strip covers
  // the 17 rows above it. Asking for just over 20 pixels leaves room for different fonts.
  EXPECT_GT(inkedPixels(picture, 110, 122 - 20 - 17, 150, 122 - 20, background), 20) << "the label's text";
  EXPECT_EQ(inkedPixels(picture, 150, 40, 200, 70, background), 0) << "nothing drawn where no view is";
  // Hidden views are not drawn.
  white->setHidden(true);
  // The same pixel that was white in the first picture has to show the window background now.
  const Bitmap hidden = DebugRenderer::renderWindow(*window);
  EXPECT_LT(hidden.pixel(50, 90)[0], 250);
}

TEST_F(RenderTest, ACheckBoxsLabelSitsBesideItsBoxInAWideFrame) {
  auto window = makeWindow("Boxes", Rect(0, 0, 400, 40));
  auto box = std::make_shared<Button>(Rect(10, 10, 380, 18));
  box->setButtonType(ButtonType::Switch);
  box->setTitle("Play on");
  window->contentView()->addSubview(box);
  const Bitmap picture = DebugRenderer::renderWindow(*window);
  // Column 395 lies right of the button's frame, which ends at x 390, so this pixel is plain
  // window background.
  const std::uint8_t* plain = picture.pixel(395, picture.height() - 5);
  const std::uint8_t background[3] = {plain[0], plain[1], plain[2]};
  // The frame covers y 10 to 28, which counted from the top are the rows from height - 28 to
  // height - 10.
  const int top = picture.height() - 28, bottom = picture.height() - 10;
  // Measuring with the button's own font lets the limits follow the installed face. A width of 45
  // would search columns 30 to 75 for ink and want 85 to 390 empty.
  const double textWidth = box->font()->widthOfString("Play on");
  // Box at 11..25, then five points, then the text.
  EXPECT_GT(inkedPixels(picture, 30, top, 30 + static_cast<int>(textWidth), bottom, background), 20) << "the label by its box";
  // A title centred in the 380-point frame would lie around x 200, inside the stretch that must be
  // empty.
  EXPECT_EQ(inkedPixels(picture, 40 + static_cast<int>(textWidth), top, 390, bottom, background), 0)
      << "nothing of it far from the box";
}

TEST_F(RenderTest, MenuPictureShowsItsItems) {
  auto menu = std::make_shared<Menu>("Controls");
  auto target = std::make_shared<testing::RecordingTarget>();
  auto play = menu->addItemWithTitle("Play", "playPause:", "p");
  // This item has an action and a target, unlike the last one, which has neither.
  play->setTarget(target);
  play->setState(1);
  menu->addItem(MenuItem::separatorItem());
  menu->addItemWithTitle("Nothing to do", "", "");
  const Bitmap picture = DebugRenderer::renderMenu(*menu);
  EXPECT_TRUE(DebugRenderer::writePNG(picture, (kOutput / "menu.png").string()));
  // Eight points of margin above and below, two item rows and one separator.
  EXPECT_EQ(picture.height(), static_cast<int>(8 + 2 * DebugRenderer::kMenuItemHeight + DebugRenderer::kMenuSeparatorHeight + 8));
  // Column 2 lies left of both areas counted below, which start at columns 4 and 22.
  const std::uint8_t background[3] = {picture.pixel(2, picture.height() / 2)[0], picture.pixel(2, picture.height() / 2)[1],
                                      picture.pixel(2, picture.height() / 2)[2]};
  // The first row holds the check mark, the title and "⌘P"; the disabled row is lighter.
  const int checkMark = inkedPixels(picture, 4, 4, 20, 26, background);
  const int firstTitle = inkedPixels(picture, 22, 4, 60, 26, background);
  EXPECT_GT(checkMark, 0);
  EXPECT_GT(firstTitle, 10);
  // An upper-case key implies Shift: "N" with Command alone in the mask becomes "⇧⌘N", while "p"
  // is merely shown as a capital, "⌘P". The escapes are the UTF-8 bytes of those symbols.
  EXPECT_EQ(DebugRenderer::keyEquivalentText("p", kEventModifierFlagCommand), "\xE2\x8C\x98P");
  EXPECT_EQ(DebugRenderer::keyEquivalentText("N", kEventModifierFlagCommand), "\xE2\x87\xA7\xE2\x8C\x98N");
}

TEST_F(RenderTest, RenderToolWritesAPictureOfAnInterfaceFile) {
  const auto file = kOutput / "Sample.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(file) << R"({"objects": [
      {"class": "NSWindow", "title": "Sample", "contentRect": [0, 0, 160, 80], "contentView": {"subviews": [
        {"class": "NSButton", "title": "OK", "frame": [40, 20, 80, 30], "keyEquivalent": "\r"}]}},
      {"class": "NSMenu", "items": [{"title": "Quit", "action": "terminate:", "keyEquivalent": "q"}]}]})";
  const auto folder = kOutput / "tool";
  // Emptying the folder first keeps pictures of an earlier run from passing for fresh ones.
  std::filesystem::remove_all(folder);
  // The command goes through the shell, so the quotes keep paths with spaces in one piece.
  const std::string command = std::string(QUELLORA_RENDER_TOOL) + " '" + file.string() + "' '" + folder.string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The number is the object's place in the file, counted over all kinds: the window is object 0
  // and the menu object 1.
  for (const char* name : {"window-0.png", "menu-1.png"}) {
    std::ifstream in(folder / name, std::ios::binary);
    foundation::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = Bitmap::decode(bytes);
    ASSERT_TRUE(decoded) << name;
  }
  // A broken file: a clear message and a failure status.
  std::ofstream(file) << R"({"objects": [{"class": "NSButton", "noSuchKey": 1}]})";
  EXPECT_NE(std::system((std::string(QUELLORA_RENDER_TOOL) + " '" + file.string() + "' '" + folder.string() + "' 2>/dev/null").c_str()), 0);
}

// The project's own interface files name the system's classes, which the tool does not link.
TEST(RenderToolTest, RendersEveryInterfaceFileOfTheProject) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUELLORA_RESOURCES_DIR)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream probe(entry.path());
    std::string text((std::istreambuf_iterator<char>(probe)), std::istreambuf_iterator<char>());
    if (text.find("\"objects\"") == std::string::npos) continue;  // not an interface file
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    // A folder for each interface file keeps one file's pictures from being counted as another's.
    const auto folder = kOutput / "project" / entry.path().stem();
    std::filesystem::remove_all(folder);
    const std::string command = std::string(QUELLORA_RENDER_TOOL) + " '" + entry.path().string() + "' '" +
                                folder.string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    int pictures = 0;
    for (const auto& picture : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(picture.path(), std::ios::binary);
      foundation::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(Bitmap::decode(bytes)) << picture.path();
      ++pictures;
    }
    EXPECT_GT(pictures, 0);
  }
  // Without this lower bound a folder with no matching files would pass, as the loop would check
  // nothing. Adding interface files does not disturb it.
  EXPECT_GE(files, 4);
}

TEST(GraphicsContextTest, RoundedFillLeavesTheCornersClear) {
  GraphicsContext context(Size{20, 20});
  context.setColor(Color::black());
  // With a radius of 5, the corner's arc is centred on (5, 5). The inner corner of pixel (0, 0) is
  // about 5.7 away from there, so the whole pixel lies outside and smoothing cannot tint it.
  // Column 10 is on the straight part of the edge, which runs from 5 to 15.
  context.fillRoundedRect(Rect(0, 0, 20, 20), 5, 5);
  const Bitmap bitmap = context.bitmap();
  EXPECT_EQ(bitmap.pixel(0, 0)[3], 0);      // corner
  EXPECT_EQ(bitmap.pixel(10, 10)[3], 255);  // middle
  EXPECT_EQ(bitmap.pixel(10, 0)[3], 255);   // edge centre
}

}  // namespace
}  // namespace appkit
