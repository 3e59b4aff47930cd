/*
 * Drives a shortcut recorder view with made-up mouse and key events and checks what it shows, what
 * it stores and whether it is recording. The fixture puts the recorder in a window and ties it to
 * one user defaults key. Values then travel both ways: a write to the defaults changes the title,
 * and a recorded key ends up in the defaults. The tests read the defaults directly instead of
 * asking the recorder, so display and storage are checked apart. The scratch home and the resets
 * around each test keep stored values from carrying over.
 */
#include "hotkeys/ShortcutRecorderView.h"

#include <gtest/gtest.h>

#include "TemporaryHome.h"
#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Window.h"
#include "foundation/UserDefaults.h"

namespace hotkeys {
namespace {

using appkit::Event;
using foundation::UserDefaults;

constexpr const char* kKey = "nextSong Shortcut";
constexpr std::uint16_t kKeyN = 45;
constexpr std::uint16_t kKeyM = 46;
constexpr std::uint16_t kKeyBackspace = 51;
constexpr appkit::ModifierFlags kCommand = appkit::kEventModifierFlagCommand;
constexpr appkit::ModifierFlags kOption = appkit::kEventModifierFlagOption;

class ShortcutRecorderViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the recorder is built and tied to its key, so the recorder does not
    // attach to a defaults object left by an earlier test.
    UserDefaults::resetStandardUserDefaults();
    _window = appkit::Window::create(appkit::Rect(0, 0, 300, 100), appkit::kWindowStyleMaskTitled);
    _recorder = std::make_shared<ShortcutRecorderView>(appkit::Rect(10, 10, 160, 24));
    _window->contentView()->addSubview(_recorder);
    _recorder->setAssociatedUserDefaultsKey(std::string(kKey));
  }
  void TearDown() override { UserDefaults::resetStandardUserDefaults(); }

  std::shared_ptr<UserDefaults> defaults() const { return UserDefaults::standardUserDefaults(); }
  void click(double x) {
    // x counts from the recorder's left edge, which lies at 10 in the window: click(20) lands at
    // window x 30. The fixed y of 20 is inside the recorder's 10 to 34.
    _recorder->mouseDown(*Event::mouseEvent(Event::Type::LeftMouseDown, appkit::Point(10 + x, 20), 0, _window));
  }
  void type(std::uint16_t keyCode, appkit::ModifierFlags flags) {
    // The characters are left empty, so the recorder has to decide by key code and modifier flags.
    _recorder->keyDown(*Event::keyEvent(Event::Type::KeyDown, flags, "", "", keyCode, _window));
  }
  std::optional<Shortcut> stored() const { return Shortcut::fromValue(defaults()->objectForKey(kKey)); }

  foundation::testing::TemporaryHome _home;
  std::shared_ptr<appkit::Window> _window;
  std::shared_ptr<ShortcutRecorderView> _recorder;
};

TEST_F(ShortcutRecorderViewTest, ShowsTheStoredShortcutAndFollowsOtherWriters) {
  EXPECT_EQ(_recorder->cell()->title(), "Record Shortcut");
  // This write bypasses the recorder, as another part of a program would. The title has to be
  // right as soon as the call returns, since the test runs no event loop in between.
  defaults()->setObject(Shortcut(kKeyN, kCommand | kOption).value(), kKey);
  EXPECT_EQ(_recorder->cell()->title(), "Ctrl+Alt+N");
  defaults()->removeObject(kKey);
  EXPECT_EQ(_recorder->cell()->title(), "Record Shortcut");
  EXPECT_FALSE(_recorder->shortcutValue());
}

TEST_F(ShortcutRecorderViewTest, AClickThenAKeyWithACommandKeyRecordsIt) {
  click(20);
  EXPECT_TRUE(_recorder->isRecording());
  EXPECT_EQ(_recorder->cell()->title(), "Type Shortcut");
  EXPECT_EQ(_window->firstResponder(), _recorder);

  // The beep count is static and may already be above zero, so the test compares with the value
  // before the key.
  const long beeps = appkit::Application::beepCount();
  type(kKeyN, 0);  // a plain letter is typing, not a shortcut
  EXPECT_EQ(appkit::Application::beepCount(), beeps + 1);
  EXPECT_TRUE(_recorder->isRecording());
  EXPECT_FALSE(stored());

  // The refused key left the recorder recording, so no second click is needed before this one.
  type(kKeyN, kCommand | kOption);
  EXPECT_FALSE(_recorder->isRecording());
  EXPECT_EQ(stored(), Shortcut(kKeyN, kCommand | kOption));
  EXPECT_EQ(_recorder->cell()->title(), "Ctrl+Alt+N");
}

TEST_F(ShortcutRecorderViewTest, EscapeCancelsAndBackspaceClears) {
  defaults()->setObject(Shortcut(kKeyN, kCommand).value(), kKey);
  click(20);
  type(appkit::kKeyCodeEscape, 0);
  EXPECT_FALSE(_recorder->isRecording());
  // Escape ends the recording and leaves the earlier shortcut in place, unlike Backspace below,
  // which also ends it but removes the value.
  EXPECT_EQ(stored(), Shortcut(kKeyN, kCommand));

  click(20);
  type(kKeyBackspace, 0);
  EXPECT_FALSE(_recorder->isRecording());
  EXPECT_FALSE(stored());
  // stored() is also empty for a value that cannot be read as a shortcut. This check makes sure
  // the entry itself is gone.
  EXPECT_TRUE(defaults()->objectForKey(kKey).isNone());
}

TEST_F(ShortcutRecorderViewTest, TheClearMarkClearsAndASecondClickCancels) {
  defaults()->setObject(Shortcut(kKeyN, kCommand).value(), kKey);
  // Half the mark's width back from the right edge at 160 is the middle of the clear mark. A click
  // there clears at once and does not begin a recording.
  click(160 - ShortcutRecorderView::kClearMarkWidth / 2);
  EXPECT_FALSE(_recorder->isRecording());
  EXPECT_FALSE(stored());

  click(20);
  click(20);
  EXPECT_FALSE(_recorder->isRecording());
}

TEST_F(ShortcutRecorderViewTest, KeyEquivalentsGoToTheRecorderOnlyWhileItRecords) {
  // The same event is offered twice. While idle the recorder returns false, leaving the equivalent
  // to others; while recording it takes the key and stores it.
  const auto equivalent = Event::keyEvent(Event::Type::KeyDown, kCommand, "m", "m", kKeyM, _window);
  EXPECT_FALSE(_recorder->performKeyEquivalent(*equivalent));
  click(20);
  EXPECT_TRUE(_recorder->performKeyEquivalent(*equivalent));
  EXPECT_EQ(stored(), Shortcut(kKeyM, kCommand));
}

TEST_F(ShortcutRecorderViewTest, AnUntiedRecorderNeitherShowsNorStores) {
  defaults()->setObject(Shortcut(kKeyN, kCommand).value(), kKey);
  _recorder->setAssociatedUserDefaultsKey(std::nullopt);
  EXPECT_FALSE(_recorder->shortcutValue());
  // With the tie removed, a later change under the old key must not bring a title back.
  defaults()->setObject(Shortcut(kKeyM, kCommand).value(), kKey);
  EXPECT_EQ(_recorder->cell()->title(), "Record Shortcut");

  click(20);
  type(kKeyN, kOption);
  // An untied recorder still records, but keeps the result to itself: it holds Option with N while
  // the defaults keep Command with M.
  EXPECT_EQ(_recorder->shortcutValue(), Shortcut(kKeyN, kOption));
  EXPECT_EQ(stored(), Shortcut(kKeyM, kCommand));
}

TEST_F(ShortcutRecorderViewTest, TheFlatStyleDrawsWithoutBorderOrBackground) {
  // The colour is set to opaque red first, so a clear background afterwards must come from the
  // style and not from a default.
  _recorder->buttonCell()->setBackgroundColor(appkit::Color{1, 0, 0, 1});
  _recorder->setStyle(ShortcutRecorderView::Style::Flat);
  EXPECT_TRUE(_recorder->wantsLayer());
  EXPECT_FALSE(_recorder->buttonCell()->isBordered());
  EXPECT_EQ(_recorder->buttonCell()->backgroundColor(), appkit::Color::clear());
}

}  // namespace
}  // namespace hotkeys
