// Media keys on a real X server (Xvfb started by the test, keys typed with xdotool into a focused
// window of the test's own) and on a private session bus (reached with playerctl).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <thread>

#include "KeysTestSupport.h"
#include "LogOutputCapture.h"
#include "TemporaryHome.h"
#include "TestDisplay.h"
#include "TestSessionBus.h"
#include "app/Song.h"
#include "appkit/Application.h"
#include "appkit/Image.h"
#include "foundation/FileManager.h"
#include "foundation/RunLoop.h"
#include "hotkeys/MprisPlayer.h"
#include "ui/MediaKeySystem.h"

// X last: its macros would clash with the test framework.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>

namespace quellora {
namespace {

using foundation::testing::commandOutput;
using foundation::testing::FocusedTestWindow;
using foundation::testing::TestDisplay;
using foundation::testing::TestSessionBus;
using testing::RecordedPlayerCommands;
using namespace std::chrono_literals;

// The tests call this while a MediaKeySystem exists and never tell that object about it, so the
// system has to notice the changed default by itself.
void setUseMediaKeys(bool on) {
  foundation::UserDefaults::standardUserDefaults()->setBool(on, MediaKeySystem::kUseMediaKeysKey);
}

class MediaKeysOnDisplayTest : public ::testing::Test {
 protected:
  // The body runs after _home, _display and _commands are built and before a test makes its
  // MediaKeySystem. The system therefore starts without a session bus address and with freshly
  // reset defaults.
  MediaKeysOnDisplayTest() {
    _home.environment().unset("DBUS_SESSION_BUS_ADDRESS");
    foundation::UserDefaults::resetStandardUserDefaults();
  }
  // A destructor's body runs before the members go, so the defaults are reset while _home still
  // exists.
  ~MediaKeysOnDisplayTest() override { foundation::UserDefaults::resetStandardUserDefaults(); }

  // Types `key` into a focused window of class `windowClass`, then the marker key "a"; the keys
  // the window received (the marker last) and the commands that ran.
  std::pair<std::vector<std::string>, std::vector<std::string>> type(const std::string& key,
                                                                     const std::string& windowClass) {
    FocusedTestWindow window(windowClass, windowClass);
    EXPECT_TRUE(window.isShown());
    auto& recorder = *_commands.recorder;
    // Each call starts from an empty record, so the returned commands belong to this key alone,
    // and after the call the recorder still holds them.
    recorder.calls.clear();
    // Both keys go in one xdotool run, so the marker follows the tested key. It bounds the wait: a
    // captured key leaves {"a"} in the window and a passed one leaves {key, "a"}, with no need for
    // a timeout to show that a key is missing.
    EXPECT_TRUE(_display.xdotool({"key", key, "a"}));
    const auto received = window.waitForPressedKey("a", 20s);
    // The tap hands a command to the main queue before it lets the marker through.
    return {received, recorder.settledActions()};
  }

  // Members are built in this order and destroyed in reverse, so the original player commands are
  // put back before the display and the home go.
  foundation::testing::TemporaryHome _home;
  TestDisplay _display;
  RecordedPlayerCommands _commands;
};

TEST_F(MediaKeysOnDisplayTest, KeysRunCommandsUnlessAPlayerIsInFrontOrTheSettingIsOff) {
  ASSERT_TRUE(_display.isRunning());
  auto system = std::make_shared<MediaKeySystem>();
  ASSERT_TRUE(system->hasEventTap());
  using Keys = std::vector<std::string>;
  // Each row gives a key, the class of the window in front and the setting, then what must run and
  // what the window must see. For example, XF86AudioPlay over "vlc" runs nothing and reaches the
  // window. The last row repeats the first after the row with the setting off, which shows that
  // switching it on again restores the capture.
  const struct {
    const char* key;
    const char* windowClass;
    bool useMediaKeys;
    Keys commands;
    Keys windowKeys;
  } cases[] = {
      {"XF86AudioPlay", "Editor", true, {"playPause"}, {"a"}},
      {"XF86AudioNext", "Editor", true, {"nextSong"}, {"a"}},
      {"XF86AudioPrev", "Editor", true, {"previousSong"}, {"a"}},
      {"XF86AudioForward", "Editor", true, {"nextSong"}, {"a"}},
      {"XF86AudioRewind", "Editor", true, {"previousSong"}, {"a"}},
      {"XF86AudioRaiseVolume", "Editor", true, {}, {"XF86AudioRaiseVolume", "a"}},
      {"XF86AudioPlay", "vlc", true, {}, {"XF86AudioPlay", "a"}},
      {"XF86AudioNext", "Spotify", true, {}, {"XF86AudioNext", "a"}},
      {"XF86AudioPlay", "Editor", false, {}, {"XF86AudioPlay", "a"}},
      {"XF86AudioPlay", "Editor", true, {"playPause"}, {"a"}},
  };
  for (const auto& c : cases) {
    // One system serves all the rows, so the setting is written before every key and no row
    // inherits the value of the row before it.
    setUseMediaKeys(c.useMediaKeys);
    const auto [windowKeys, commands] = type(c.key, c.windowClass);
    EXPECT_EQ(commands, c.commands) << c.key << " in " << c.windowClass << (c.useMediaKeys ? "" : ", off");
    EXPECT_EQ(windowKeys, c.windowKeys) << c.key << " in " << c.windowClass << (c.useMediaKeys ? "" : ", off");
  }
  // type() clears the record, so these are the calls of the last row. The check for an empty
  // record avoids front() on an empty vector; the null pointer used instead cannot equal the
  // system, so the test fails rather than crashes.
  EXPECT_EQ(_commands.recorder->calls.empty() ? nullptr : _commands.recorder->calls.front().sender, system.get());
}

TEST_F(MediaKeysOnDisplayTest, CapturedWithNumLockOnAndRunOnceWhenHeld) {
  ASSERT_TRUE(_display.isRunning());
  auto system = std::make_shared<MediaKeySystem>();
  // X matches a key grab against the exact modifier state, and Num Lock is part of that state. A
  // grab made for no modifiers alone would miss the key here.
  ASSERT_TRUE(_display.xdotool({"key", "Num_Lock"}));
  EXPECT_EQ(type("XF86AudioPlay", "Editor"), (std::pair<std::vector<std::string>, std::vector<std::string>>{
                                                  {"a"}, {"playPause"}}));
  // The key is a toggle, so pressing it again switches the lock off before the second half of the
  // test.
  ASSERT_TRUE(_display.xdotool({"key", "Num_Lock"}));

  FocusedTestWindow window("editor", "Editor");
  auto& recorder = *_commands.recorder;
  // type() above left its playPause in the record, which would break the check that nothing runs
  // before the release.
  recorder.calls.clear();
  ASSERT_TRUE(_display.xdotool({"keydown", "XF86AudioNext"}));
  std::this_thread::sleep_for(1200ms);  // the server repeats a key held this long
  EXPECT_EQ(recorder.settledActions(), std::vector<std::string>{}) << "nothing runs before the release";
  // The release and the marker share one run, so the marker arrives after the release has been
  // handled.
  ASSERT_TRUE(_display.xdotool({"keyup", "XF86AudioNext", "key", "a"}));
  // The first key the window gets is the marker, so neither the held press nor its repeats reached
  // it.
  EXPECT_EQ(window.waitForPressedKeys(1, 20s), std::vector<std::string>{"a"});
  EXPECT_EQ(recorder.settledActions(), std::vector<std::string>{"nextSong"});
}

TEST_F(MediaKeysOnDisplayTest, AKeyAnotherProgramHoldsIsLoggedAndTheOthersStillWork) {
  ASSERT_TRUE(_display.isRunning());
  // Grabs belong to a client connection, so a second connection plays the part of the other
  // program.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // AnyModifier covers every modifier combination, so a later grab of this key by another client
  // is refused whichever modifiers it asks for.
  XGrabKey(other, XKeysymToKeycode(other, XF86XK_AudioPlay), AnyModifier, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  // Requests are buffered, and the server keeps no order between two connections. XSync waits
  // until the grab has been processed, so it is in place before the system asks for the same key.
  XSync(other, False);

  ::testing::internal::CaptureStderr();
  // The capture has to be running before the system is built, since taking the keys is part of
  // what may be logged.
  auto system = std::make_shared<MediaKeySystem>();
  auto result = type("XF86AudioNext", "Editor");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("XF86AudioPlay is held by another program"), std::string::npos) << log;
  EXPECT_EQ(result.second, std::vector<std::string>{"nextSong"});
  // Closing the connection also releases its grab.
  XCloseDisplay(other);
}

TEST_F(MediaKeysOnDisplayTest, ACallbackInFlightCannotSwitchAnOffSettingBackOn) {
  ASSERT_TRUE(_display.isRunning());
  auto system = std::make_shared<MediaKeySystem>();
  setUseMediaKeys(false);
  // What a callback that was already running when the setting went off does.
  hotkeys::CGEvent event(hotkeys::kCGEventSystemDefined, hotkeys::kSystemDefinedSubtypeAuxControlButtons,
                         (hotkeys::kMediaKeyPlay << 16) | (hotkeys::kMediaKeyStateUp << 8));
  // The event is handed straight to the callback, as a release of the play key, without passing
  // through the X server.
  system->_processEventWithType(&event, hotkeys::kCGEventSystemDefined);
  const auto [windowKeys, commands] = type("XF86AudioPlay", "Editor");
  // If the callback had taken the keys again, the window would have received just the marker.
  EXPECT_EQ(windowKeys, (std::vector<std::string>{"XF86AudioPlay", "a"}));
}

// What the player on the bus announces: every PropertiesChanged of the media player interface,
// printed, in order, read on a connection of the test's own.
class PropertiesChangedWatch {
 public:
  // GDBus delivers a signal in the context that was the thread default when the subscription was
  // made. With _context pushed here, the handler runs while this object iterates that context, on
  // the test's own thread, so _changes needs no lock.
  PropertiesChangedWatch() {
    g_main_context_push_thread_default(_context);
    _connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (_connection) {
      // The null sender matches whoever owns the name. The interface name is matched against the
      // signal's first argument, so changes to other interfaces on the same object are not
      // collected.
      _subscription = g_dbus_connection_signal_subscribe(
          _connection, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", "/org/mpris/MediaPlayer2",
          "org.mpris.MediaPlayer2.Player", G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
             gpointer watch) {
            // FALSE leaves out type annotations, which gives the plain text the expectations are
            // written in. The string is newly allocated and is freed once it has been copied into
            // the list.
            gchar* text = g_variant_print(parameters, FALSE);
            static_cast<PropertiesChangedWatch*>(watch)->_changes.push_back(text);
            g_free(text);
          },
          this, nullptr);
      // A round trip: the bus has the match before anything is changed.
      GVariant* id = g_dbus_connection_call_sync(_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (id) g_variant_unref(id);
    }
    // The pop stands outside the condition because the push happened whether or not the connection
    // succeeded.
    g_main_context_pop_thread_default(_context);
  }
  ~PropertiesChangedWatch() {
    if (_connection) {
      g_dbus_connection_signal_unsubscribe(_connection, _subscription);
      g_object_unref(_connection);
    }
    // The handler holds a bare pointer to this object. After unsubscribing, whatever is still
    // queued in the context is run off while _changes exists.
    while (g_main_context_iteration(_context, FALSE)) {
    }
    g_main_context_unref(_context);
  }
  bool isWatching() const { return _connection != nullptr; }
  // The changes announced since the last call, once `count` have come (or 10 seconds passed).
  std::vector<std::string> take(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The iteration does not block, so the deadline is checked even when no signal comes. With a
    // count of 0 the loop is skipped, and the call just gathers what arrives within the short wait
    // below.
    while (_changes.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(_context, FALSE)) std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(100ms);  // nothing more may follow
    // Surplus signals are collected too, so an unexpected announcement makes the result longer
    // than `count` and fails the comparison.
    while (g_main_context_iteration(_context, FALSE)) {
    }
    // The list is handed over and left empty, so the next call starts afresh.
    return std::exchange(_changes, {});
  }

 private:
  GMainContext* _context = g_main_context_new();
  GDBusConnection* _connection = nullptr;
  guint _subscription = 0;
  std::vector<std::string> _changes;
};

class MediaPlayerOnBusTest : public ::testing::Test {
 protected:
  MediaPlayerOnBusTest() {
    // Without a display there is no event tap, so the commands in these tests can come from the
    // bus alone.
    _home.environment().unset("DISPLAY");
    foundation::UserDefaults::resetStandardUserDefaults();
    _player = MusicPlayer::create(std::make_shared<CommandCenter>());
    // Built after the player, so the commands it saves and later restores are the ones in force
    // once the player exists. It is held by pointer so that a test can drop it early and work with
    // those.
    _commands = std::make_unique<RecordedPlayerCommands>();
  }
  ~MediaPlayerOnBusTest() override { foundation::UserDefaults::resetStandardUserDefaults(); }

  static std::string playerctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"playerctl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // A command that yields no output and one that fails both come back as an empty string.
    // Trailing newlines are cut, so "quellora\n" compares equal to "quellora".
    std::string output = commandOutput(command).value_or("");
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  }

  foundation::testing::TemporaryHome _home;
  TestSessionBus _bus;
  std::shared_ptr<MusicPlayer> _player;
  std::unique_ptr<RecordedPlayerCommands> _commands;
};

TEST_F(MediaPlayerOnBusTest, PlayerctlRunsTheCommandsWhileMediaKeysAreOn) {
  ASSERT_TRUE(_bus.isRunning());
  auto system = std::make_shared<MediaKeySystem>();
  ASSERT_TRUE(system->hasMediaPlayer());
  EXPECT_FALSE(system->hasEventTap());
  EXPECT_EQ(playerctl({"-l"}), "quellora");

  auto& recorder = *_commands->recorder;
  playerctl({"-p", "quellora", "play-pause"});
  playerctl({"-p", "quellora", "next"});
  playerctl({"-p", "quellora", "previous"});
  // Commands are recorded when the main queue runs, which happens inside this wait.
  EXPECT_EQ(recorder.waitForActions(3), (std::vector<std::string>{"playPause", "nextSong", "previousSong"}));
  EXPECT_EQ(recorder.calls.front().sender, system.get());

  // Play while playing and pause while paused change nothing.
  system->musicPlayerDidChangePlaybackState(*_player, MusicPlayer::kPlaying);
  playerctl({"-p", "quellora", "play"});
  playerctl({"-p", "quellora", "pause"});
  // The record is not cleared, so the counts add up: three from before, none for play while
  // playing, and one for pause make four.
  EXPECT_EQ(recorder.waitForActions(4).size(), 4u);
  system->musicPlayerDidChangePlaybackState(*_player, MusicPlayer::kPaused);
  playerctl({"-p", "quellora", "pause"});
  playerctl({"-p", "quellora", "play"});
  // Pause while paused adds nothing and play adds one, which makes five. Both requests arrive as
  // playPause, since the recorder knows no separate play or pause.
  EXPECT_EQ(recorder.waitForActions(5), (std::vector<std::string>{"playPause", "nextSong", "previousSong",
                                                                  "playPause", "playPause"}));

  // The same system object has to leave the bus and come back under its name as the setting
  // changes.
  setUseMediaKeys(false);
  EXPECT_EQ(playerctl({"-l"}), "");
  setUseMediaKeys(true);
  EXPECT_EQ(playerctl({"-l"}), "quellora");
}

// Another player holding the name: the user learns it from the log file.
TEST_F(MediaPlayerOnBusTest, ANameAnotherPlayerHoldsIsLoggedToTheLogFile) {
  ASSERT_TRUE(_bus.isRunning());
  auto other = hotkeys::MprisPlayer::create("quellora", "Another player", [](hotkeys::MprisPlayer::Request) {});
  ASSERT_TRUE(other);
  // The name has to be claimed before the system is built, so that the system is the one to find
  // it taken.
  other->setPublished(true);
  foundation::testing::LogOutputCapture logFile;
  auto system = std::make_shared<MediaKeySystem>();
  const std::string line = "Media player: the name org.mpris.MediaPlayer2.quellora is taken by another program";
  // The outcome of a name request may arrive after the constructor has returned, so the log is
  // polled until the line appears or ten seconds pass.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (logFile.text().find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(logFile.text().find(line), std::string::npos) << logFile.text();
}

TEST_F(MediaPlayerOnBusTest, TheDesktopSeesTheSongAndThePlaybackState) {
  ASSERT_TRUE(_bus.isRunning());
  auto system = std::make_shared<MediaKeySystem>();
  EXPECT_EQ(playerctl({"-p", "quellora", "status"}), "Stopped");

  auto song = std::make_shared<Song>();
  song->setTitle("Blue in Green");
  song->setArtist("Miles Davis");
  song->setAlbum("Kind of Blue");
  appkit::Bitmap pixels(4, 4);
  song->setArtwork(std::make_shared<appkit::Image>(pixels));
  // The player's notifications are called directly, so no page or real playback is needed.
  system->musicPlayerDidStartSong(*_player, song);
  system->musicPlayerDidChangePlaybackState(*_player, MusicPlayer::kPlaying);

  EXPECT_EQ(playerctl({"-p", "quellora", "metadata", "--format", "{{title}}|{{artist}}|{{album}}"}),
            "Blue in Green|Miles Davis|Kind of Blue");
  EXPECT_EQ(playerctl({"-p", "quellora", "status"}), "Playing");
  const std::string artwork = playerctl({"-p", "quellora", "metadata", "mpris:artUrl"});
  // Searching backwards from position 0 can match at the very start alone, which makes this a
  // prefix test.
  ASSERT_EQ(artwork.rfind("file://", 0), 0u) << artwork;
  const auto bytes = foundation::FileManager::readFile(artwork.substr(7));
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(appkit::Image::imageWithData(*bytes));

  system->musicPlayerDidChangePlaybackState(*_player, MusicPlayer::kPaused);
  EXPECT_EQ(playerctl({"-p", "quellora", "status"}), "Paused");
  system->musicPlayerDidStartSong(*_player, nullptr);
  EXPECT_EQ(playerctl({"-p", "quellora", "metadata", "--format", "{{title}}"}), "");
  EXPECT_FALSE(foundation::FileManager::exists(artwork.substr(7))) << "the old picture's copy is gone";
}

// The desktop may ask for what the page's player offers, and hears of every change: a page without
// a control has none, and a page whose process ended has none left.
TEST_F(MediaPlayerOnBusTest, WhatTheDesktopMayAskForFollowsThePlayersEnabledCommands) {
  ASSERT_TRUE(_bus.isRunning());
  _commands.reset();  // the player's own commands, all disabled
  PropertiesChangedWatch watch;
  ASSERT_TRUE(watch.isWatching());
  auto system = std::make_shared<MediaKeySystem>();
  // Reads the properties afresh from the bus and gives one digit for each, in the order of the
  // list. "00101" means that CanGoNext and CanControl are true. A "?" stands for a failed call or
  // a reply that is neither true nor false.
  const auto can = [] {
    std::string shown;
    for (const char* property : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanControl"}) {
      const std::string value = commandOutput({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.quellora",
                                               "--object-path", "/org/mpris/MediaPlayer2", "--method",
                                               "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player",
                                               property})
                                    .value_or("?");
      shown += value.find("true") != std::string::npos ? "1" : value.find("false") != std::string::npos ? "0" : "?";
    }
    return shown;
  };
  EXPECT_EQ(can(), "00001");
  // Drops whatever was announced while the system was starting, so that the first step sees its
  // own changes alone.
  watch.take(0);

  // Builds the text g_variant_print gives for the signal: the interface, the changed values and an
  // empty list of invalidated properties.
  const auto changed = [](const std::string& values) {
    return "('org.mpris.MediaPlayer2.Player', {" + values + "}, [])";
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* can;
    std::vector<std::string> announced;
  };
  // The steps build on one another, so each `can` value includes what earlier steps enabled.
  // Play/pause is one command behind two properties, which change in a single signal. Enabling it
  // again must announce nothing, and the end of the page's process gives one signal for each
  // command.
  const Step steps[] = {
      {"next enabled", [] { NextSongCommand->setEnabled(true); }, "00101",
       {changed("'CanGoNext': <true>")}},
      {"play/pause enabled", [] { PlayPauseCommand->setEnabled(true); }, "11101",
       {changed("'CanPlay': <true>, 'CanPause': <true>")}},
      {"enabled again", [] { PlayPauseCommand->setEnabled(true); }, "11101", {}},
      {"previous enabled", [] { PreviousSongCommand->setEnabled(true); }, "11111",
       {changed("'CanGoPrevious': <true>")}},
      {"the page's process ended", [&] { _player->pageProcessDidEnd(); }, "00001",
       {changed("'CanPlay': <false>, 'CanPause': <false>"),
        changed("'CanGoNext': <false>"),
        changed("'CanGoPrevious': <false>")}},
  };
  for (const Step& step : steps) {
    step.act();
    // Waiting for the announcements first means the properties are read after the change has gone
    // out.
    EXPECT_EQ(watch.take(step.announced.size()), step.announced) << step.what;
    EXPECT_EQ(can(), step.can) << step.what;
  }
}

// What a click on the application's icon reaches: the application delegate's reopen.
class ReopenCounter : public foundation::Object, public appkit::ApplicationDelegate {
 public:
  bool applicationShouldHandleReopen(appkit::Application&, bool) override {
    ++reopens;
    return false;
  }
  int reopens = 0;
};

TEST_F(MediaPlayerOnBusTest, TheDesktopCanRaiseTheWindowThroughThePlayer) {
  ASSERT_TRUE(_bus.isRunning());
  auto system = std::make_shared<MediaKeySystem>();
  auto counter = std::make_shared<ReopenCounter>();
  auto app = appkit::Application::sharedApplication();
  app->setDelegate(counter);
  const std::vector<std::string> call = {"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.quellora",
                                         "--object-path", "/org/mpris/MediaPlayer2", "--method"};
  auto with = [&](std::vector<std::string> arguments) {
    // The shared words end with "--method", so the first argument passed in is the method's name.
    // The vector is taken by value, which leaves room to insert them in front.
    arguments.insert(arguments.begin(), call.begin(), call.end());
    return commandOutput(arguments).value_or("");
  };
  // Unlike playerctl(), this helper keeps the trailing newline, so the expected text has one.
  EXPECT_EQ(with({"org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2", "CanRaise"}), "(<true>,)\n");
  with({"org.mpris.MediaPlayer2.Raise"});
  // The reopen is awaited by running the main queue, as the bus call may return before the
  // delegate has been reached.
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return counter->reopens == 1; }, 20s))
      << "Raise reopens the application";
  // The application object is shared by the whole process, so the delegate is taken off before the
  // counter goes out of scope.
  app->setDelegate(nullptr);
}

}  // namespace
}  // namespace quellora
