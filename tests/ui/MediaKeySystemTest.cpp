// The media-key algorithm, fed events directly, without a display or a session bus.
#include "ui/MediaKeySystem.h"

#include <gtest/gtest.h>

#include "FixtureBundle.h"
#include "KeysTestSupport.h"
#include "MainBundleScope.h"
#include "TemporaryHome.h"
#include "app/Logging.h"
#include "appkit/Application.h"
#include "appkit/Workspace.h"
#include "foundation/FileManager.h"

namespace quellora {
namespace {

using hotkeys::CGEvent;
using testing::RecordedPlayerCommands;

// Builds media key events by hand, gives them straight to the handler, and checks which are
// swallowed, which pass on and which player command runs. The fixture clears the display and
// session bus variables before it creates the system, so a direct call is the way in. Commands
// reach the recorder some time after the handler returns, so the tests wait for them or let them
// settle before comparing. The last test sets up its own environment, because it reads the log
// file.
constexpr long kDown = hotkeys::kMediaKeyStateDown;
constexpr long kUp = hotkeys::kMediaKeyStateUp;

// Packs the key code from bit 16 up, the state from bit 8 and the repeat flag in bit 0. Code 21
// with state 1 and repeat gives 1376256 + 256 + 1 = 1376513.
long mediaKeyData(long keyCode, long state, bool repeat = false) { return (keyCode << 16) | (state << 8) | (repeat ? 1 : 0); }

class MediaKeySystemTest : public ::testing::Test {
 protected:
  MediaKeySystemTest() {
    _home.environment().unset("DISPLAY");
    _home.environment().unset("DBUS_SESSION_BUS_ADDRESS");
    foundation::UserDefaults::resetStandardUserDefaults();
    _system = std::make_shared<MediaKeySystem>();
  }
  ~MediaKeySystemTest() override {
    // The system goes first, while the temporary home and the recorder still exist. The frontmost
    // application and the standard defaults belong to the whole process, so they are put back for
    // the next test.
    _system.reset();
    appkit::Workspace::sharedWorkspace().setFrontmostApplicationBundleIdentifier(std::nullopt);
    foundation::UserDefaults::resetStandardUserDefaults();
  }

  // True when the event was passed on.
  bool process(long data, hotkeys::CGEventType type = hotkeys::kCGEventSystemDefined,
               short subtype = hotkeys::kSystemDefinedSubtypeAuxControlButtons) {
    // The event itself stays system-defined; the type under test is passed beside it as the
    // handler's own argument.
    CGEvent event(hotkeys::kCGEventSystemDefined, subtype, data);
    // Passing on means getting the very same event back, so the pointers are compared; another
    // result counts as swallowed.
    return _system->_processEventWithType(&event, type) == &event;
  }

  foundation::testing::TemporaryHome _home;
  RecordedPlayerCommands _commands;
  std::shared_ptr<MediaKeySystem> _system;
};

TEST_F(MediaKeySystemTest, EachMediaKeyRunsItsCommandOnceOnReleaseAndIsSwallowed) {
  const struct {
    long keyCode;
    const char* action;
  } cases[] = {
      {hotkeys::kMediaKeyPlay, "playPause"},         {hotkeys::kMediaKeyNext, "nextSong"},
      {hotkeys::kMediaKeyPrevious, "previousSong"},  {hotkeys::kMediaKeyFast, "nextSong"},
      {hotkeys::kMediaKeyRewind, "previousSong"},
  };
  for (const auto& c : cases) {
    auto& recorder = *_commands.recorder;
    // The recorder lasts for the whole loop, so old calls must go or waitForActions(1) would be
    // met by the previous key.
    recorder.calls.clear();
    EXPECT_FALSE(process(mediaKeyData(c.keyCode, kDown)));
    EXPECT_FALSE(process(mediaKeyData(c.keyCode, kDown, true)));
    EXPECT_EQ(recorder.settledActions(), std::vector<std::string>{}) << "a press runs nothing: " << c.action;
    EXPECT_FALSE(process(mediaKeyData(c.keyCode, kUp)));
    EXPECT_EQ(recorder.waitForActions(1), std::vector<std::string>{c.action});
    EXPECT_EQ(recorder.calls.front().sender, _system.get());
  }
}

TEST_F(MediaKeySystemTest, OtherEventsAndAListedPlayerInFrontPassUntouched) {
  auto& recorder = *_commands.recorder;
  constexpr long kSoundUp = 0;
  constexpr long kBrightnessUp = 2;
  EXPECT_TRUE(process(mediaKeyData(kSoundUp, kUp)));
  EXPECT_TRUE(process(mediaKeyData(kBrightnessUp, kUp)));
  EXPECT_TRUE(process(mediaKeyData(21, kUp)));
  EXPECT_TRUE(process(mediaKeyData(hotkeys::kMediaKeyPlay, kUp), hotkeys::kCGEventSystemDefined, 7));
  // A play release would run its command, so here the event type alone is what lets it through, as
  // the subtype does one line above.
  EXPECT_TRUE(process(mediaKeyData(hotkeys::kMediaKeyPlay, kUp), hotkeys::kCGEventTapDisabledByUserInput));

  for (const auto& player : _system->mediaKeyCapableApps()) {
    appkit::Workspace::sharedWorkspace().setFrontmostApplicationBundleIdentifier(player);
    EXPECT_TRUE(process(mediaKeyData(hotkeys::kMediaKeyPlay, kDown))) << player;
    EXPECT_TRUE(process(mediaKeyData(hotkeys::kMediaKeyPlay, kUp))) << player;
  }
  appkit::Workspace::sharedWorkspace().setFrontmostApplicationBundleIdentifier("org.gnome.TextEditor");
  EXPECT_FALSE(process(mediaKeyData(hotkeys::kMediaKeyPlay, kUp)));
  // The recorder was not cleared in this test, so a single action also proves that none of the
  // events passed on above ran a command.
  EXPECT_EQ(recorder.waitForActions(1), std::vector<std::string>{"playPause"});
}

TEST_F(MediaKeySystemTest, AKeyWithoutItsCommandIsSwallowedAndADisabledOneBeeps) {
  PlayPauseCommand = nullptr;
  EXPECT_FALSE(process(mediaKeyData(hotkeys::kMediaKeyPlay, kUp)));
  NextSongCommand->setEnabled(false);
  // Counted after the key without a command, so the one extra beep belongs to the disabled
  // command.
  const long beeps = appkit::Application::beepCount();
  EXPECT_FALSE(process(mediaKeyData(hotkeys::kMediaKeyNext, kUp)));
  EXPECT_EQ(_commands.recorder->settledActions(), std::vector<std::string>{});
  EXPECT_EQ(appkit::Application::beepCount(), beeps + 1);
}

TEST(MediaKeySystemWithoutDisplayTest, ThereIsNoTapAndTheFailureIsLogged) {
  // The log file is made by the first message of the process, so the bundle comes first.
  testing::FixtureBundle fixture;
  testing::MainBundleScope scope(fixture);
  foundation::testing::TemporaryHome home;
  home.environment().unset("DISPLAY");
  home.environment().unset("DBUS_SESSION_BUS_ADDRESS");
  // Set after the temporary home is made, so that the data directory is the fixture's when the log
  // path is worked out.
  home.environment().set("XDG_DATA_HOME", fixture.dataHome().string());
  foundation::UserDefaults::resetStandardUserDefaults();
  auto system = std::make_shared<MediaKeySystem>();
  EXPECT_FALSE(system->hasEventTap());
  EXPECT_FALSE(system->hasMediaPlayer());
  const auto path = LogFilePath();
  ASSERT_TRUE(path);
  const auto log = foundation::FileManager::readTextFile(*path);
  ASSERT_TRUE(log) << *path;
  EXPECT_NE(log->find("** Error: Failed to create event tap for media keys"), std::string::npos);
  // Switching the setting without a tap does nothing, and fails in no way.
  foundation::UserDefaults::standardUserDefaults()->setBool(false, MediaKeySystem::kUseMediaKeysKey);
  foundation::UserDefaults::standardUserDefaults()->setBool(true, MediaKeySystem::kUseMediaKeysKey);
  EXPECT_FALSE(system->hasEventTap());
  system.reset();
  foundation::UserDefaults::resetStandardUserDefaults();
}

TEST_F(MediaKeySystemTest, UseMediaKeysIsOnUnlessSetOff) {
  auto defaults = foundation::UserDefaults::standardUserDefaults();
  EXPECT_TRUE(defaults->boolForKey(MediaKeySystem::kUseMediaKeysKey));
  defaults->setBool(false, MediaKeySystem::kUseMediaKeysKey);
  EXPECT_FALSE(defaults->boolForKey(MediaKeySystem::kUseMediaKeysKey));
}

}  // namespace
}  // namespace quellora
