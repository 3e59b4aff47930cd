// The device-password prompt against gnome-keyring on a private bus, with secret-tool as an
// independent reader and writer: what each way through the prompt answers, what the keychain
// holds afterwards, and what the window showed.
#include "ui/CredentialsWindowController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "CredentialsPromptSupport.h"
#include "HungSecretService.h"
#include "PrivateKeyring.h"
#include "appkit/Application.h"
#include "appkit/Bitmap.h"
#include "appkit/Button.h"
#include "appkit/Event.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"

namespace quellora {
namespace {

using appkit::Application;
using appkit::Window;
using testing::pressKey;
using testing::type;
using testing::viewWithIdentifier;
using testing::HungSecretService;
using testing::PrivateKeyring;

// Most tests ask for this service and account pair. The test about two devices of one name keeps
// the service and varies the account, which is what separates their items in the keyring.
constexpr char kService[] = "Living Room";
constexpr char kAccount[] = "00:11:22:33:44:55";

// What the window looked like when it came up, and how the user answers it.
struct Sight {
  // The defaults are the opposite of what the tests expect, so a step that was not reached fails
  // its check instead of passing unnoticed. `okEnabled` starts true where false is expected, for
  // instance, and `rememberState` starts at -1, which is neither off (0) nor on (1).
  bool shown = false;
  std::string title;
  std::string description;
  std::string label;
  long rememberState = -1;
  bool fieldEmpty = false;
  bool okEnabled = true;
  bool okEnabledWhenTyped = false;
  bool okEnabledWhenEmptiedAgain = true;
  std::shared_ptr<appkit::Image> image;
};

// `Ok` and `ReturnKey` accept the typed password; the other three are refusals, expected to end in
// a false answer and no password.
enum class Answer { Ok, ReturnKey, Cancel, EscapeKey, CloseBox };

// The answer to a demand, once it has come; false also when none comes in time.
bool fetch(const std::shared_ptr<CredentialsWindowController>& controller, unsigned retryCount) {
  // Stays empty until the callback runs, so a refusal (false) can be told from silence, which
  // fails the expectation below before it too becomes false.
  std::optional<bool> answer;
  controller->fetchPasswordWithRetryCount(retryCount, [&answer](bool accepted) { answer = accepted; });
  foundation::RunLoop::main().runUntil([&] { return answer.has_value(); }, std::chrono::seconds(30));
  EXPECT_TRUE(answer.has_value()) << "no answer";
  return answer.value_or(false);
}

class CredentialsWindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set ahead of the reset, so that a main bundle looked up from here on finds the test's value
    // in the environment.
    _environment.set("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE);
    foundation::Bundle::resetMainForTesting();
    Application::sharedApplication()->setApplicationIconImage(_icon);
  }
  void TearDown() override {
    auto application = Application::sharedApplication();
    // The application object is shared by all tests of the process, and the responder holds
    // references to locals of the test that has just ended, so it must not outlive that test.
    application->setModalWindowResponder(nullptr);
    application->setApplicationIconImage(nullptr);
    foundation::Bundle::resetMainForTesting();
  }

  // Answers the next prompt: types `typed`, sets the checkbox to `remember`, answers.
  void answerWith(Sight& sight, const std::string& typed, bool remember, Answer answer) {
    // `sight` is held by reference and must live until the prompt has been answered; the other
    // values are copied. A further call replaces the responder, which is how each row of a table
    // gets its own answer.
    Application::sharedApplication()->setModalWindowResponder([&sight, typed, remember, answer](Window& window) {
      respond(window, sight, typed, remember, answer);
      // A failed check above must not leave the loop waiting.
      if (window.isVisible()) {
        ADD_FAILURE() << "the prompt is still up";
        Application::sharedApplication()->abortModal();
      }
    });
  }

  // A function of its own because a failed ASSERT returns from the function it stands in: it
  // leaves `respond`, and the caller can still end the modal loop. The untouched window is
  // recorded first, then the empty field is tried, then typing and deleting, and last the real
  // answer is given.
  static void respond(Window& window, Sight& sight, const std::string& typed, bool remember, Answer answer) {
      auto content = window.contentView();
      auto field = viewWithIdentifier<appkit::SecureTextField>(*content, "passwordField");
      auto rememberButton = viewWithIdentifier<appkit::Button>(*content, "rememberButton");
      auto ok = viewWithIdentifier<appkit::Button>(*content, "okButton");
      auto cancel = viewWithIdentifier<appkit::Button>(*content, "cancelButton");
      auto description = viewWithIdentifier<appkit::TextField>(*content, "descriptionField");
      auto label = viewWithIdentifier<appkit::TextField>(*content, "passwordLabel");
      auto image = viewWithIdentifier<appkit::ImageView>(*content, "imageField");
      ASSERT_TRUE(field && rememberButton && ok && cancel && description && label && image);
      // Set once every view has been found, so a prompt that lacks one counts as not shown.
      sight.shown = true;
      sight.title = window.title();
      sight.description = description->stringValue();
      sight.label = label->stringValue();
      sight.rememberState = rememberButton->state();
      sight.fieldEmpty = field->stringValue().empty();
      sight.okEnabled = ok->isEnabled();
      sight.image = image->image();
      // An empty field cannot be accepted, by the button or by Return.
      pressKey(window, "\r", appkit::kKeyCodeReturn);
      ok->performClick(nullptr);
      // Had the empty field been accepted, the window would be gone and the remaining steps would
      // be typing into a closed prompt.
      ASSERT_TRUE(window.isVisible());
      type(window, "x");
      sight.okEnabledWhenTyped = ok->isEnabled();
      pressKey(window, "\x7f", 51);  // delete
      sight.okEnabledWhenEmptiedAgain = ok->isEnabled();
      type(window, typed);
      // A click toggles the checkbox, so it is clicked just when its state differs from the wanted
      // one. With an item stored it comes up on: `remember` false takes one click, `remember` true
      // none.
      if ((rememberButton->state() == appkit::kControlStateValueOn) != remember) rememberButton->performClick(nullptr);
      // The password is in the field by now whichever answer follows, so a refusal that leaves
      // `password()` empty shows that typed text was dropped.
      switch (answer) {
        case Answer::Ok: ok->performClick(nullptr); break;
        case Answer::ReturnKey: pressKey(window, "\r", appkit::kKeyCodeReturn); break;
        case Answer::Cancel: cancel->performClick(nullptr); break;
        case Answer::EscapeKey: pressKey(window, "\x1b", appkit::kKeyCodeEscape); break;
        case Answer::CloseBox: window.standardWindowButton(appkit::WindowButton::Close)->performClick(nullptr); break;
      }
  }

  // Puts the variable back when the fixture is destroyed, which comes after `TearDown`.
  foundation::testing::ScopedEnvironment _environment;
  // An image made for this fixture, so that finding this very object in the prompt proves where
  // the prompt took it from.
  std::shared_ptr<appkit::Image> _icon = std::make_shared<appkit::Image>(appkit::Bitmap(5, 3));
};

TEST_F(CredentialsWindowControllerTest, EachWayThroughThePrompt) {
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.isReady()) << keyring.error();
  struct Case {
    const char* what;
    bool stored;
    // With 0 a stored password answers without a prompt; above 0 the stored one counts as refused
    // by the device, and the prompt comes up even though an item exists.
    unsigned retryCount;
    Answer answer;
    bool remember;
    bool result;
    std::optional<std::string> password;
    // What an independent reader finds in the end. Accepting with the checkbox off removes a
    // stored item, while a refusal leaves it alone: "retry, close box" unticks the checkbox and
    // still expects "stored".
    std::optional<std::string> itemAfterwards;
    bool shown;
    // The checkbox as the prompt opens: 1 when an item is stored, 0 when none is, -1 when no
    // prompt is expected and the default of `Sight` stays.
    long firstRememberState;
  } cases[] = {
      {"stored, first demand", true, 0, Answer::Ok, true, true, "stored", "stored", false, -1},
      {"nothing stored, OK remembering", false, 0, Answer::Ok, true, true, "typed", "typed", true, 0},
      {"nothing stored, OK forgetting", false, 0, Answer::Ok, false, true, "typed", std::nullopt, true, 0},
      {"retry, Cancel", true, 1, Answer::Cancel, true, false, std::nullopt, "stored", true, 1},
      {"retry, OK forgetting", true, 1, Answer::Ok, false, true, "typed", std::nullopt, true, 1},
      {"retry, OK remembering", true, 1, Answer::Ok, true, true, "typed", "typed", true, 1},
      {"retry, close box", true, 2, Answer::CloseBox, false, false, std::nullopt, "stored", true, 1},
      {"nothing stored, Escape", false, 0, Answer::EscapeKey, true, false, std::nullopt, std::nullopt, true, 0},
      {"nothing stored, retry, Return", false, 1, Answer::ReturnKey, true, true, "typed", "typed", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one keyring and one item. "nothing stored, OK remembering" leaves "typed"
    // behind, which would answer the next row's demand without a prompt.
    keyring.secretTool({"clear", "service", kService, "account", kAccount});
    if (c.stored) {
      ASSERT_TRUE(keyring.store(kService, kAccount, "stored"));
    }
    Sight sight;
    answerWith(sight, "typed", c.remember, c.answer);
    auto controller = std::make_shared<CredentialsWindowController>(kService, kAccount);
    EXPECT_EQ(fetch(controller, c.retryCount), c.result);
    EXPECT_EQ(controller->password(), c.password);
    EXPECT_EQ(keyring.lookUp(kService, kAccount), c.itemAfterwards);
    // The count shows that remembering over a stored password replaces the item; a second one
    // beside it would give 2.
    EXPECT_EQ(keyring.itemCount(kService, kAccount), c.itemAfterwards ? 1 : 0);
    EXPECT_EQ(sight.shown, c.shown);
    EXPECT_EQ(controller->isWindowLoaded(), c.shown);  // loaded only when needed
    // Without a prompt the remaining fields hold their defaults, which are made to fail. A prompt
    // that was expected but missing has already failed above.
    if (!sight.shown) continue;
    EXPECT_EQ(sight.rememberState, c.firstRememberState);
    EXPECT_TRUE(sight.fieldEmpty);
    EXPECT_FALSE(sight.okEnabled);
    EXPECT_TRUE(sight.okEnabledWhenTyped);
    EXPECT_FALSE(sight.okEnabledWhenEmptiedAgain);
    EXPECT_FALSE(controller->window()->isVisible());
  }
}

TEST_F(CredentialsWindowControllerTest, ShowsTheCallersTextsAndTheApplicationIcon) {
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.isReady()) << keyring.error();
  Sight sight;
  answerWith(sight, "typed", true, Answer::Cancel);
  auto controller = std::make_shared<CredentialsWindowController>(kService, kAccount);
  int displays = 0;
  controller->setWillDisplayWindow([&] {
    // The hook has to run before the window is on screen. `isWindowLoaded()` is tested first, so
    // `window()` is not called on a controller that has yet to load it.
    EXPECT_FALSE(controller->isWindowLoaded() && controller->window()->isVisible());
    ++displays;
  });
  controller->setTitle("AirPlay Device Password");
  controller->setText("The AirPlay device \"Living Room\" requires a password.");
  EXPECT_FALSE(fetch(controller, 0));
  EXPECT_EQ(displays, 1);
  EXPECT_EQ(sight.title, "AirPlay Device Password");
  EXPECT_EQ(sight.description, "The AirPlay device \"Living Room\" requires a password.");
  EXPECT_EQ(sight.label, "Password:");
  // Compares pointers: the prompt must show the same image object, not one that looks like it.
  EXPECT_EQ(sight.image, _icon);

  // Without texts of the caller's, the interface file's stay.
  Sight plain;
  answerWith(plain, "typed", true, Answer::Cancel);
  auto untitled = std::make_shared<CredentialsWindowController>(kService, kAccount);
  EXPECT_FALSE(fetch(untitled, 0));
  EXPECT_EQ(plain.title, "Password");
  EXPECT_EQ(plain.description, "This device requires a password.");
}

TEST_F(CredentialsWindowControllerTest, TwoDevicesOfOneNameKeepTwoItems) {
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.isReady()) << keyring.error();
  for (const char* account : {"AA", "BB"}) {
    Sight sight;
    answerWith(sight, std::string("for ") + account, true, Answer::Ok);
    auto controller = std::make_shared<CredentialsWindowController>(kService, account);
    ASSERT_TRUE(fetch(controller, 0));
  }
  EXPECT_EQ(keyring.lookUp(kService, "AA"), "for AA");
  EXPECT_EQ(keyring.lookUp(kService, "BB"), "for BB");
  for (const char* account : {"AA", "BB"}) {
    Sight sight;
    // Cancel is a trap here: should the prompt come up instead of the stored password being used,
    // the demand would be answered false and the test would stop.
    answerWith(sight, "unused", true, Answer::Cancel);
    auto controller = std::make_shared<CredentialsWindowController>(kService, account);
    ASSERT_TRUE(fetch(controller, 0));
    EXPECT_EQ(controller->password(), std::string("for ") + account);
    EXPECT_FALSE(sight.shown);
  }
}

TEST_F(CredentialsWindowControllerTest, AnUnreachableKeychainStillLeadsToThePrompt) {
  PrivateKeyring noKeyring(false);
  ASSERT_TRUE(noKeyring.isReady()) << noKeyring.error();
  Sight sight;
  answerWith(sight, "typed", true, Answer::Ok);
  auto controller = std::make_shared<CredentialsWindowController>(kService, kAccount);
  EXPECT_TRUE(fetch(controller, 0));
  EXPECT_TRUE(sight.shown);
  EXPECT_EQ(sight.rememberState, 0);
  EXPECT_EQ(controller->password(), "typed");  // used for this connection though it could not be kept
}

TEST_F(CredentialsWindowControllerTest, ASessionEndedFromOutsideIsACancel) {
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.isReady()) << keyring.error();
  ASSERT_TRUE(keyring.store(kService, kAccount, "stored"));
  Application::sharedApplication()->setModalWindowResponder([](Window&) {
    Application::sharedApplication()->stopModal();  // not the prompt's own OK
  });
  auto controller = std::make_shared<CredentialsWindowController>(kService, kAccount);
  // A retry, because with count 0 the stored password would answer and no modal session would
  // start.
  EXPECT_FALSE(fetch(controller, 1));
  EXPECT_EQ(controller->password(), std::nullopt);
  EXPECT_FALSE(controller->window()->isVisible());
  EXPECT_EQ(keyring.lookUp(kService, kAccount), "stored");
}

// A keyring that never answers holds up neither the main thread nor the prompt; the answer waits
// until the keychain has given up storing the password.
TEST_F(CredentialsWindowControllerTest, AHungKeychainNeverHoldsUpTheMainThread) {
  using Clock = std::chrono::steady_clock;
  PrivateKeyring keyring(false);
  ASSERT_TRUE(keyring.isReady()) << keyring.error();
  HungSecretService hung(keyring.bus().address());
  // Without an owner of the service's name, calls could fail at once and the test would no longer
  // be about a service that hangs.
  ASSERT_TRUE(hung.owned());
  Sight sight;
  Clock::time_point answeredAt;
  // Set directly instead of through `answerWith`, to note the moment at which OK was clicked.
  Application::sharedApplication()->setModalWindowResponder([&](Window& window) {
    respond(window, sight, "typed", true, Answer::Ok);
    answeredAt = Clock::now();
  });
  // The main thread's longest pause, seen by a task it runs every 50 ms.
  Clock::duration longest{};
  auto last = std::make_shared<Clock::time_point>(Clock::now());
  // Shared, because a copy of `tick` may still be queued when the test returns. Run by a later
  // loop, it reads its own `ticking`, finds false and returns before touching the locals it holds
  // by reference.
  auto ticking = std::make_shared<bool>(true);
  std::function<void()> tick = [&, last, ticking] {
    if (!*ticking) return;
    // The gap between two runs is about 50 ms while the thread is free; a thread blocked for 3 s
    // would make it at least 3 s and break the 2 s limit below.
    longest = std::max(longest, Clock::now() - *last);
    *last = Clock::now();
    foundation::DispatchQueue::main().after(std::chrono::milliseconds(50), tick);
  };
  tick();
  auto controller = std::make_shared<CredentialsWindowController>(kService, kAccount);
  std::optional<bool> answer;
  Clock::time_point answerAt;
  // Asked for from the main queue, as the application controller does.
  foundation::DispatchQueue::main().async([&] {
    controller->fetchPasswordWithRetryCount(0, [&](bool accepted) {
      answer = accepted;
      answerAt = Clock::now();
    });
  });
  foundation::RunLoop::main().runUntil([&] { return answer.has_value(); }, std::chrono::seconds(60));
  *ticking = false;
  // The loop may end before the next tick has measured the last gap, so it is measured here.
  longest = std::max(longest, Clock::now() - *last);  // a pause the answer ended
  EXPECT_EQ(answer, true);
  EXPECT_TRUE(sight.shown);  // nothing could be read: asked for
  EXPECT_EQ(controller->password(), "typed");
  EXPECT_GE(answerAt - answeredAt, std::chrono::seconds(3));  // once storing had failed
  EXPECT_LT(longest, std::chrono::seconds(2));
}

}  // namespace
}  // namespace quellora
