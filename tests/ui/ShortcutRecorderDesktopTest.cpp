// The Shortcuts pane's recorder on a real X server with a window manager: shortcuts recorded with
// a click on the recorder and keys pressed on the display (xdotool) are stored as the keys that
// were pressed, and after a restart each one runs its own command from another program's window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "KeysTestSupport.h"
#include "PrivateSessionBus.h"
#include "TemporaryHome.h"
#include "TestDisplay.h"
#include "app/CommandCenter.h"
#include "appkit/Application.h"
#include "appkit/Window.h"
#include "appkit/gtk/GtkPresenter.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "hotkeys/Shortcut.h"
#include "ui/KeyboardShortcutSystem.h"
#include "ui/ZVShortcutView.h"

namespace quellora {
namespace {

using foundation::RunLoop;
using foundation::UserDefaults;
using foundation::testing::FocusedTestWindow;
using testing::runProgram;
using namespace std::chrono_literals;

class ShortcutRecorderDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_bus.isRunning()) << _bus.error();
    ASSERT_TRUE(_display.isRunning());
    ASSERT_TRUE(_display.startWindowManager());
    UserDefaults::resetStandardUserDefaults();
  }
  void TearDown() override { UserDefaults::resetStandardUserDefaults(); }

  // The first visible window with this title, polled while the run loop serves the interface.
  static std::string windowNamed(const std::string& title) {
    std::string id;
    RunLoop::main().runUntil(
        [&] {
          auto found = runProgram({"xdotool", "search", "--onlyvisible", "--name", title});
          if (found && found->status == 0) id = found->output.substr(0, found->output.find('\n'));
          return !id.empty();
        },
        30s);
    return id;
  }
  static int windowHeight(const std::string& id) {
    auto result = runProgram({"xdotool", "getwindowgeometry", "--shell", id});
    if (!result || result->status != 0) return 0;
    const auto at = result->output.find("\nHEIGHT=");
    return at == std::string::npos ? 0 : std::atoi(result->output.c_str() + at + std::strlen("\nHEIGHT="));
  }

  foundation::testing::TemporaryHome _home;
  testing::PrivateSessionBus _bus;
  foundation::testing::TestDisplay _display;
};

TEST_F(ShortcutRecorderDesktopTest, RecordedKeysAreStoredAsThemselvesAndWorkGloballyAfterARestart) {
  struct Recording {
    const char* command;
    const char* keys;
    const char* shown;
  } const recordings[] = {
      {"nextSong", "ctrl+alt+j", "Ctrl+Alt+J"},
      {"playPause", "ctrl+alt+k", "Ctrl+Alt+K"},
      {"previousSong", "F5", "F5"},  // a key without a character
      {"showSong", "ctrl+shift+1", "Ctrl+Shift+1"},  // typed as "!"
  };

  auto window = appkit::Window::create(appkit::Rect(100, 200, 300, 100), appkit::kWindowStyleMaskTitled);
  window->setTitle("Shortcut Recorder");
  auto recorder = std::make_shared<ZVShortcutView>(appkit::Rect(20, 20, 260, 40));
  window->contentView()->addSubview(recorder);
  window->makeKeyAndOrderFront(nullptr);
  appkit::Application::sharedApplication()->finishLaunching();
  ASSERT_TRUE(appkit::gtk::GtkPresenter::isRunning());
  const std::string id = windowNamed("Shortcut Recorder");
  ASSERT_FALSE(id.empty()) << "the recorder's window is not shown";
  ASSERT_TRUE(_display.xdotool({"windowactivate", "--sync", id}));

  for (const Recording& recording : recordings) {
    SCOPED_TRACE(recording.keys);
    const std::string key = std::string(recording.command) + " Shortcut";
    recorder->setUserDefaultsKey(key);
    // The recorder's middle, 40 points above the content's bottom edge.
    ASSERT_TRUE(_display.xdotool({"mousemove", "--window", id, "150", std::to_string(windowHeight(id) - 40)}));
    ASSERT_TRUE(_display.xdotool({"click", "1"}));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->isRecording(); }, 20s)) << "the click did not start it";
    ASSERT_TRUE(_display.xdotool({"key", recording.keys}));
    EXPECT_TRUE(RunLoop::main().runUntil(
        [&] { return !UserDefaults::standardUserDefaults()->objectForKey(key).isNone(); }, 20s));
    EXPECT_EQ(recorder->cell()->title(), recording.shown);
  }
  recorder->setUserDefaultsKey(std::nullopt);
  window->close();
  RunLoop::main().runFor(200ms);

  // A restart: the settings are read again from the file, and the commands get their shortcuts.
  UserDefaults::resetStandardUserDefaults();
  auto commands = std::make_shared<testing::CommandRecorder>();
  auto center = std::make_shared<CommandCenter>();
  for (const Recording& recording : recordings) {
    center->registerCommand(Command::commandWithIdentifierTarget(recording.command, commands));
  }
  auto shortcuts = std::make_shared<KeyboardShortcutSystem>(center);
  std::vector<std::string> expected;
  for (const Recording& recording : recordings) {
    SCOPED_TRACE(recording.keys);
    FocusedTestWindow editor("editor", "Editor");
    ASSERT_TRUE(_display.xdotool({"key", recording.keys, "a"}));
    EXPECT_EQ(editor.waitForPressedKey("a", 20s), std::vector<std::string>{"a"}) << "the shortcut reached the window";
    expected.push_back(recording.command);
    EXPECT_EQ(commands->waitForActions(expected.size()), expected);
  }
}

}  // namespace
}  // namespace quellora
