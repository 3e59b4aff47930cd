// The model's windows on a private X display with a window manager: the window appears with its
// title, its custom view's colours where the model puts them, the main menu as a menu bar whose
// key equivalent reaches the model, and a click on a button runs its action, also once the window
// was moved so far up that its top would leave the screen (it stays on it); a window's toolbar
// shows its items' images where the model puts them, and a click on an item selects it.

#include "appkit/gtk/GtkPresenter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "PrivateSessionBus.h"
#include "TemporaryHome.h"
#include "TestDisplay.h"
#include "appkit/Application.h"
#include "appkit/Bitmap.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Toolbar.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/RunLoop.h"

namespace {

using namespace std::chrono_literals;
using namespace appkit;
using foundation::RunLoop;
using quellora::testing::runProgram;

class Recorder : public Responder {
 public:
  void ping(foundation::Object*) { ++pings; }
  void press(foundation::Object*) { ++presses; }
  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(Responder::actionTable(), {
        {"ping:", &Recorder::ping},
        {"press:", &Recorder::press},
    });
    return table;
  }
  int pings = 0;
  int presses = 0;
};

// Three panes, each item with an image of one colour; choosing one records its identifier.
class Panes : public Responder, public ToolbarDelegate {
 public:
  std::vector<std::string> panes{"Red", "Green", "Blue"};
  std::vector<std::string> shown;
  std::vector<std::string> toolbarAllowedItemIdentifiers(Toolbar&) override { return panes; }
  std::vector<std::string> toolbarSelectableItemIdentifiers(Toolbar&) override { return panes; }
  std::shared_ptr<ToolbarItem> toolbarItemForItemIdentifier(Toolbar&, const std::string& identifier, bool) override {
    static const std::map<std::string, std::array<std::uint8_t, 3>> kColours = {
        {"Red", {220, 0, 0}}, {"Green", {0, 200, 0}}, {"Blue", {0, 0, 230}}};
    Bitmap bitmap(32, 32);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        std::uint8_t* p = bitmap.pixel(x, y);
        const auto& colour = kColours.at(identifier);
        p[0] = colour[0], p[1] = colour[1], p[2] = colour[2], p[3] = 255;
      }
    }
    auto item = std::make_shared<ToolbarItem>(identifier);
    item->setLabel(identifier);
    item->setImage(std::make_shared<Image>(bitmap));
    item->setTarget(shared_from_this());
    item->setAction("selectPane:");
    return item;
  }
  void selectPane(foundation::Object* sender) { shown.push_back(static_cast<ToolbarItem*>(sender)->itemIdentifier()); }
  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(Responder::actionTable(), {{"selectPane:", &Panes::selectPane}});
    return table;
  }
};

// Fills itself with one colour through the model's drawing calls.
class Swatch : public View {
 public:
  using View::View;
  void drawRect(Rect) override {
    Color{0.0, 0.5, 1.0, 1}.set();
    rectFill(bounds());
  }
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.isRunning()) << bus.error();
    ASSERT_TRUE(display.isRunning());
    ASSERT_TRUE(display.startWindowManager());
  }

  // Polls `command` while the run loop keeps serving the interface; its output once it succeeds.
  std::string waitFor(const std::vector<std::string>& command, std::chrono::seconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto result = runProgram(command);
      if (result && result->status == 0 && !result->output.empty()) return result->output;
      RunLoop::main().runFor(100ms);
    }
    return "";
  }

  // The visible window with this title.
  std::string windowNamed(const std::string& title) {
    std::string id = waitFor({"xdotool", "search", "--onlyvisible", "--name", title});
    return id.substr(0, id.find('\n'));
  }

  // Screenshots until `shows` holds for one; the last one taken.
  std::optional<Bitmap> screenshotUntil(const std::string& windowId, const std::function<bool(const Bitmap&)>& shows) {
    std::optional<Bitmap> shot;
    for (int attempt = 0; attempt < 100; ++attempt) {
      RunLoop::main().runFor(100ms);
      shot = screenshot(windowId);
      if (shot && shows(*shot)) break;
    }
    return shot;
  }

  // The window's place on the screen, as the X server has it: x, y, width, height.
  std::vector<int> geometry(const std::string& windowId) {
    auto result = runProgram({"xdotool", "getwindowgeometry", "--shell", windowId});
    std::vector<int> numbers;
    if (!result || result->status != 0) return numbers;
    for (const char* key : {"X=", "Y=", "WIDTH=", "HEIGHT="}) {
      const auto at = result->output.find(std::string("\n") + key);
      if (at == std::string::npos) return {};
      numbers.push_back(std::atoi(result->output.c_str() + at + 1 + std::strlen(key)));
    }
    return numbers;
  }

  std::optional<Bitmap> screenshot(const std::string& windowId) {
    const std::string path = home.path() + "/shot.png";
    auto result = runProgram({"import", "-window", windowId, "png:" + path});
    if (!result || result->status != 0) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    foundation::Data bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return Bitmap::decode(bytes);
  }

  foundation::testing::TemporaryHome home;
  quellora::testing::PrivateSessionBus bus;
  foundation::testing::TestDisplay display;
};

bool near(const std::uint8_t* pixel, int r, int g, int b) {
  return std::abs(pixel[0] - r) <= 3 && std::abs(pixel[1] - g) <= 3 && std::abs(pixel[2] - b) <= 3;
}

TEST_F(DesktopTest, WindowMenuBarKeyEquivalentAndClickReachTheModel) {
  auto app = Application::sharedApplication();
  auto recorder = std::make_shared<Recorder>();

  auto mainMenu = std::make_shared<Menu>("Main");
  auto appItem = mainMenu->addItemWithTitle("Desktop", "", "");
  auto appMenu = std::make_shared<Menu>("Desktop");
  appItem->setSubmenu(appMenu);
  auto fileItem = mainMenu->addItemWithTitle("File", "", "");
  auto fileMenu = std::make_shared<Menu>("File");
  fileItem->setSubmenu(fileMenu);
  fileMenu->addItemWithTitle("Ping", "ping:", "p")->setTarget(recorder);
  app->setMainMenu(mainMenu);

  auto window = Window::create(Rect(100, 200, 400, 300),
                               kWindowStyleMaskTitled | kWindowStyleMaskClosable | kWindowStyleMaskResizable);
  window->setTitle("Desktop Test Window");
  auto content = window->contentView();
  content->addSubview(std::make_shared<Swatch>(Rect(0, 0, 400, 200)));
  auto button = std::make_shared<Button>(Rect(150, 230, 100, 30));
  button->setTitle("Press");
  button->setTarget(recorder);
  button->setAction("press:");
  content->addSubview(button);
  window->makeKeyAndOrderFront(nullptr);

  app->finishLaunching();
  ASSERT_TRUE(gtk::GtkPresenter::isRunning());

  std::string id = waitFor({"xdotool", "search", "--onlyvisible", "--name", "Desktop Test Window"});
  ASSERT_FALSE(id.empty()) << "no window with the model's title";
  id = id.substr(0, id.find('\n'));
  auto className = runProgram({"xprop", "-id", id, "WM_CLASS"});
  ASSERT_TRUE(className);
  EXPECT_NE(className->output.find("\"Quellora\""), std::string::npos) << className->output;

  // The swatch fills the lower two thirds of the content: its colour sits at the bottom middle.
  std::optional<Bitmap> shot;
  for (int attempt = 0; attempt < 50; ++attempt) {
    RunLoop::main().runFor(100ms);
    shot = screenshot(id);
    if (shot && shot->width() >= 400 && near(shot->pixel(200, shot->height() - 20), 0, 128, 255)) break;
  }
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width(), 400);
  EXPECT_TRUE(near(shot->pixel(200, shot->height() - 20), 0, 128, 255));
  EXPECT_TRUE(near(shot->pixel(10, shot->height() - 190), 0, 128, 255));
  // Above the swatch: the window's background, not the swatch.
  const int aboveSwatch = shot->height() - 260;
  EXPECT_FALSE(near(shot->pixel(20, aboveSwatch), 0, 128, 255));

  ASSERT_TRUE(display.xdotool({"windowactivate", "--sync", id}));
  RunLoop::main().runFor(300ms);
  ASSERT_TRUE(display.xdotool({"key", "--clearmodifiers", "ctrl+p"}));
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return recorder->pings == 1; }, 20s));

  // The button, 50 points from the content's top (content is 300 high, button top at 260), found
  // from the window's bottom edge (the menu bar above the content).
  auto clickButton = [&] {
    const auto placed = geometry(id);
    ASSERT_EQ(placed.size(), 4u);
    ASSERT_TRUE(display.xdotool({"mousemove", "--window", id, "200", std::to_string(placed[3] - 245)}));
    ASSERT_TRUE(display.xdotool({"click", "1"}));
  };
  clickButton();
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return recorder->presses == 1; }, 20s));

  // Moved down, then so far up that its top would be above the screen's (480 high): the window
  // keeps its top on the screen, whole, and its button still takes clicks.
  std::vector<int> placed;
  auto placedWhen = [&](const std::function<bool(int)>& top) {
    return RunLoop::main().runUntil(
        [&] {
          placed = geometry(id);
          return placed.size() == 4 && top(placed[1]);
        },
        20s);
  };
  window->setFrame(Rect(100, 20, 400, 322), true);
  ASSERT_TRUE(placedWhen([](int top) { return top > 120; })) << "the window did not move down";
  window->setFrame(Rect(100, 400, 400, 322), true);
  ASSERT_TRUE(placedWhen([](int top) { return top < 120; })) << "the window did not move up";
  EXPECT_GE(placed[1], 0) << "the window's top left the screen";
  shot = screenshot(id);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->height(), placed[3]) << "part of the window is off the screen";
  clickButton();
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return recorder->presses == 2; }, 20s));

  window->close();
  EXPECT_TRUE(RunLoop::main().runUntil(
      [&] {
        auto found = runProgram({"xdotool", "search", "--onlyvisible", "--name", "Desktop Test Window"});
        return found && found->output.empty();
      },
      20s));
}

TEST_F(DesktopTest, ToolbarItemsShowWhereTheModelPutsThemAndAClickSelectsOne) {
  auto app = Application::sharedApplication();
  auto panes = std::make_shared<Panes>();
  // As the preferences window: titled and closable only.
  auto window = Window::create(Rect(100, 200, 320, 240), kWindowStyleMaskTitled | kWindowStyleMaskClosable);
  window->setTitle("Toolbar Test Window");
  auto toolbar = std::make_shared<Toolbar>("PanesToolbar");
  toolbar->setDisplayMode(ToolbarDisplayMode::IconAndLabel);
  toolbar->setDelegate(panes);
  for (long index = 0; index < 3; ++index) toolbar->insertItemWithItemIdentifier(panes->panes[static_cast<size_t>(index)], index);
  window->setToolbar(toolbar);
  toolbar->setSelectedItemIdentifier("Red");
  window->makeKeyAndOrderFront(nullptr);
  app->finishLaunching();
  ASSERT_TRUE(gtk::GtkPresenter::isRunning());

  const std::string id = windowNamed("Toolbar Test Window");
  ASSERT_FALSE(id.empty()) << "no window with the model's title";
  // The window's picture fills it (no menu bar in a window that cannot be resized): the title bar
  // is rows 0..22, the toolbar rows 22..76, each item's image in rows 26..58 centred in its 64-point slot.
  const struct {
    int x;
    int r, g, b;
  } images[] = {{32, 220, 0, 0}, {96, 0, 200, 0}, {160, 0, 0, 230}};
  auto showsImages = [&](const Bitmap& shot) {
    if (shot.width() != 320 || shot.height() != 316) return false;
    for (const auto& image : images) {
      for (const int y : {27, 42, 57}) {
        if (!near(shot.pixel(image.x, y), image.r, image.g, image.b)) return false;
      }
    }
    return true;
  };
  std::optional<Bitmap> shot = screenshotUntil(id, showsImages);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width(), 320);
  EXPECT_EQ(shot->height(), 316);
  EXPECT_TRUE(showsImages(*shot));
  // Around the images and right of the last item: the strip, no image colour.
  for (const int x : {10, 70, 140, 250}) {
    const std::uint8_t* p = shot->pixel(x, 42);
    EXPECT_EQ(p[0], p[2]) << x;
  }
  // The selected item's plate is darker than the strip beside the other items.
  const int plate = shot->pixel(6, 30)[0], strip = shot->pixel(70, 30)[0];
  EXPECT_LT(plate + 10, strip);

  // A click on the middle item, where it is drawn: the model's toolbar selects it and sends its action.
  ASSERT_TRUE(display.xdotool({"windowactivate", "--sync", id}));
  ASSERT_TRUE(display.xdotool({"mousemove", "--window", id, "96", "49"}));
  ASSERT_TRUE(display.xdotool({"click", "1"}));
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return !panes->shown.empty(); }, 20s));
  EXPECT_EQ(panes->shown, std::vector<std::string>{"Green"});
  EXPECT_EQ(toolbar->selectedItemIdentifier(), "Green");
  // The plate moves with the selection.
  shot = screenshotUntil(id, [&](const Bitmap& s) { return s.width() == 320 && s.pixel(70, 30)[0] == plate; });
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->pixel(70, 30)[0], plate);
  EXPECT_EQ(shot->pixel(6, 30)[0], strip);
  window->close();
}

}  // namespace

// Hiding the application takes its windows off the screen and activating it brings them back; a
// window the desktop minimised comes back, raised, when it is ordered front.
TEST_F(DesktopTest, HiddenApplicationsAndMinimisedWindowsComeBackWhenShown) {
  auto app = Application::sharedApplication();
  auto window = Window::create(Rect(100, 200, 400, 300),
                               kWindowStyleMaskTitled | kWindowStyleMaskClosable | kWindowStyleMaskResizable);
  window->setTitle("Hide And Show");
  window->makeKeyAndOrderFront(nullptr);
  app->finishLaunching();
  ASSERT_TRUE(gtk::GtkPresenter::isRunning());
  const std::string id = windowNamed("^Hide And Show$");
  ASSERT_FALSE(id.empty());
  // Whether the desktop shows the window now.
  auto viewable = [&] {
    auto info = runProgram({"xwininfo", "-id", id});
    return info && info->output.find("IsViewable") != std::string::npos;
  };
  auto until = [](const std::function<bool()>& done) { return RunLoop::main().runUntil(done, 20s); };

  app->sendAction("hide:", app, nullptr);
  EXPECT_TRUE(app->isHidden());
  EXPECT_TRUE(until([&] { return !viewable(); })) << "the hidden application's window is still shown";
  EXPECT_TRUE(window->isVisible()) << "the window stays ordered in";
  app->activateIgnoringOtherApps(true);
  EXPECT_FALSE(app->isHidden());
  EXPECT_TRUE(until(viewable)) << "activating shows the window again";

  ASSERT_TRUE(display.xdotool({"windowminimize", "--sync", id}));
  EXPECT_TRUE(until([&] { return window->isMiniaturized(); })) << "the model hears of the minimising";
  EXPECT_FALSE(window->isKeyWindow());
  window->makeKeyAndOrderFront(nullptr);
  EXPECT_FALSE(window->isMiniaturized());
  EXPECT_TRUE(until(viewable)) << "ordered front, the minimised window shows again";
  auto active = [&] {
    auto focused = runProgram({"xdotool", "getactivewindow"});
    return focused && std::strtoul(focused->output.c_str(), nullptr, 10) == std::strtoul(id.c_str(), nullptr, 10);
  };
  EXPECT_TRUE(until(active)) << "and in front";
}
