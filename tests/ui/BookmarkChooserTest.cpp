// The bookmark chooser: the address a confirmed text opens, inline completion as the user types,
// the navigate button and spinner, Escape in each form, the overlay's fade and dismissal, and its
// place over the parent window.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MainWindowTestSupport.h"
#include "appkit/MenuItem.h"
#include "foundation/StringReading.h"
#include "appkit/LayoutConstraint.h"
#include "appkit/TextView.h"
#include "appkit/VisualEffectView.h"
#include "ui/BookmarkViewController.h"
#include "ui/BookmarkWindow.h"
#include "ui/BookmarkWindowController.h"
#include "ui/ZVContainerView.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::UiTest;

// Builds a list in the shape bundledBookmarks() gives: dictionaries with "name" and "url", in the
// order passed, which both the address walk and the completion depend on.
foundation::Array list(std::vector<std::pair<std::string, std::string>> entries) {
  foundation::Array bookmarks;
  for (auto& [name, url] : entries) {
    bookmarks.push_back(foundation::Value(foundation::Dictionary{{"name", name}, {"url", url}}));
  }
  return bookmarks;
}

std::string address(std::string_view text, const foundation::Array& bookmarks) {
  auto url = BookmarkViewController::URLForText(text, bookmarks);
  return url ? url->absoluteString() : "(none)";
}

// Runs each typed text through URLForText with a small list of its own. "radio one" shows the
// chain: the first entry turns it into its listen address, the second entry is named by exactly
// that address, and so the result ends in ?hq=1. Order matters, since an entry is compared with
// what the earlier ones left.
TEST(BookmarkAddressTest, TypedTextBecomesTheAddressTheChooserOpens) {
  const foundation::Array bookmarks = list({
      {"radio one", "https://one.example/listen"},
      // The walk goes on with the address an earlier entry gave.
      {"https://one.example/listen", "https://one.example/listen?hq=1"},
      {"Capital", "https://capital.example/"},
      {"mixtape", "https://mixtape.example/Sets/Late"},
  });
  struct Case {
    const char* typed;
    const char* opens;
  };
  // The typed text is trimmed and compared in lower case, but the list's names are taken as they
  // stand: "Radio ONE" finds "radio one", while "Capital" misses the entry "Capital" and is
  // treated as a bare word, getting a scheme in front and .com behind.
  const Case cases[] = {
      {"radio one", "https://one.example/listen?hq=1"},
      {"Radio ONE", "https://one.example/listen?hq=1"},
      {"  radio one \n", "https://one.example/listen?hq=1"},
      {"mixtape", "https://mixtape.example/Sets/Late"},
      // A name with capitals in the list never matches.
      {"capital", "http://capital.com/"},
      {"Capital", "http://Capital.com/"},
      // Bare words and hosts.
      {"kexp", "http://kexp.com/"},
      {"kexp ", "http://kexp.com/"},
      {"kexp/Live", "http://kexp.com/Live"},
      {"example.org", "http://example.org/"},
      {"example.org/Path/To?Q=A#Top", "http://example.org/Path/To?Q=A#Top"},
      // With a scheme the text stands; ".com" only goes to text without a scheme or port.
      {"https://Stream.example/A", "https://Stream.example/A"},
      {"http://foo", "http://foo/"},
      {"HTTPS://radio.example/", "https://radio.example/"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      // A host with a port has no scheme.
      {"localhost:8080", "http://localhost:8080/"},
      {"localhost:8080/stream", "http://localhost:8080/stream"},
      {"radio.example:81", "http://radio.example:81/"},
      // Other scripts: hosts in their ASCII form, the rest percent-encoded.
      {"bücher.de", "http://xn--bcher-kva.de/"},
      {"münchen", "http://xn--mnchen-3ya.com/"},
      {"example.org/straße", "http://example.org/stra%C3%9Fe"},
      {"https://example.org/ü?q=é", "https://example.org/%C3%BC?q=%C3%A9"},
      // No address.
      {"", "(none)"},
      {"   ", "(none)"},
      {"two words", "(none)"},
      {"http://", "(none)"},
      {"http://exa mple.org/", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(address(c.typed, bookmarks), c.opens) << "typed \"" << c.typed << "\"";
  // Without a list, names are not translated; the other rules still hold.
  EXPECT_EQ(address("radio one", {}), "(none)");
  EXPECT_EQ(address("soundcloud", {}), "http://soundcloud.com/");
}

TEST(BookmarkAddressTest, TheBundledListNamesServicesInLowerCase) {
  ::setenv("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE, 1);
  // The main bundle is looked up again after a reset, so the variable must be set before it; the
  // second reset, after the variable is gone, keeps the test bundle out of later tests.
  foundation::Bundle::resetMainForTesting();
  const foundation::Array bookmarks = BookmarkViewController::bundledBookmarks();
  ::unsetenv("QUELLORA_BUNDLE");
  foundation::Bundle::resetMainForTesting();
  ASSERT_FALSE(bookmarks.empty());
  for (const auto& entry : bookmarks) {
    const std::string name = entry["name"].stringValue().value_or("");
    // Names are matched against lower-cased text, so a name with a capital could not be found by
    // typing it.
    EXPECT_EQ(foundation::lowercaseString(name), name);
    // Also catches an entry that a later one diverts, and an address that changes when it is
    // parsed and written out again.
    EXPECT_EQ(address(name, bookmarks), entry["url"].stringValue().value_or("")) << name;
  }
}

// Records what the chooser tells its owner; answers cancel requests as told.
class RecordingOwner : public BookmarkDelegate {
 public:
  void bookmarkDidSelectURL(const foundation::Url& url) override { selected.push_back(url.absoluteString()); }
  bool bookmarkShouldCancelSelection() override {
    ++cancelRequests;
    return allowCancel;
  }
  void bookmarkDidDismiss() override {
    ++dismissals;
    // Moving, not resetting, leaves `controller` null but the object alive in `released`, so it is
    // not destroyed while it may still be running the call that led here; a test clears `released`
    // to see it go.
    released = std::move(controller);  // let go of the controller, as the main window does
  }

  std::vector<std::string> selected;
  int cancelRequests = 0;
  int dismissals = 0;
  bool allowCancel = false;
  std::shared_ptr<BookmarkWindowController> controller;
  std::shared_ptr<BookmarkWindowController> released;
};

// The fixture's owner is both the chooser's delegate and the holder of its controller, which is
// the ownership the dismissal works with: once the owner hears of it, its hold moves to
// `released`.
class BookmarkChooserTest : public UiTest {
 protected:
  std::shared_ptr<appkit::Window> makeParent(appkit::Rect content = appkit::Rect(200, 150, 800, 600)) {
    auto window = appkit::Window::create(content, appkit::kWindowStyleMaskTitled | appkit::kWindowStyleMaskClosable |
                                                      appkit::kWindowStyleMaskResizable);
    window->setTitle("Parent");
    window->makeKeyAndOrderFront(nullptr);
    return window;
  }
  // The embedded chooser in a shown window, with `bookmarks`, its field being edited.
  std::shared_ptr<BookmarkViewController> embedded(const std::shared_ptr<appkit::Window>& window) {
    // The delegate is set before the chooser is shown, so nothing the showing triggers can miss
    // it. The controller stays in the owner; the caller gets the view controller alone.
    _owner->controller = BookmarkWindowController::initEmbeddedWithWindow(window);
    _owner->controller->setDelegate(_owner);
    _owner->controller->showWindow(nullptr);
    return _owner->controller->bookmarkViewController();
  }
  std::shared_ptr<BookmarkWindowController> overlay(const std::shared_ptr<appkit::Window>& parent) {
    // The controller is held twice, by the owner and by the caller, so a test about its lifetime
    // has to drop its own pointer too.
    _owner->controller = BookmarkWindowController::initOverlayWithParentWindow(parent);
    _owner->controller->setDelegate(_owner);
    _owner->controller->showWindow(nullptr);
    return _owner->controller;
  }
  static appkit::Point centre(appkit::Rect rect) { return {rect.midX(), rect.midY()}; }

  std::shared_ptr<RecordingOwner> _owner = std::make_shared<RecordingOwner>();
};

TEST_F(BookmarkChooserTest, TheEmbeddedChooserSitsOpaqueAndCentredOnTheContentWithItsFieldReady) {
  auto window = makeParent();
  auto chooser = embedded(window);
  ASSERT_NE(chooser, nullptr);
  auto view = std::dynamic_pointer_cast<ZVContainerView>(chooser->view());
  ASSERT_NE(view, nullptr) << chooser->loadError();
  // The embedded form puts its view into the given window and has no window of its own to load.
  EXPECT_FALSE(_owner->controller->isWindowLoaded());
  EXPECT_EQ(view->superview(), window->contentView());
  EXPECT_EQ(window->contentView()->subviews().back(), view) << "above the other views";
  EXPECT_EQ(view->backgroundColor(), appkit::Color::windowBackgroundColor());
  EXPECT_TRUE(view->roundCorners());
  EXPECT_TRUE(view->wantsLayer());
  // Frames are settled by layout, so it has to run before the centre is read, here and after the
  // resize.
  window->layoutIfNeeded();
  EXPECT_EQ(centre(view->frame()), centre(window->contentView()->bounds()));
  // A bigger window keeps it centred, at its own size.
  const appkit::Size size = view->frame().size;
  window->setFrame(appkit::Rect(0, 0, 1200, 900), true);
  window->layoutIfNeeded();
  EXPECT_EQ(view->frame().size, size);
  EXPECT_EQ(centre(view->frame()), centre(window->contentView()->bounds()));
  EXPECT_EQ(window->firstResponder(), chooser->searchTextField());
  EXPECT_FALSE(chooser->navigateButton()->isEnabled());
  EXPECT_TRUE(chooser->progressIndicator()->isHidden());
}

// Each step starts from the state the one before it left, so their order is part of the test.
// Selections are given as start and length in the field editor's text.
TEST_F(BookmarkChooserTest, TypingCompletesInlineFromTheListKeepingWhatWasTyped) {
  auto window = makeParent();
  auto chooser = embedded(window);
  ASSERT_NE(chooser, nullptr);
  auto field = chooser->searchTextField();
  ASSERT_EQ(window->firstResponder(), field);
  auto editor = [&] { return field->currentEditor(); };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string text;
    appkit::TextRange selection;
  };
  // "S" becomes "Soundcloud" with the 9 added letters selected, from 1 on. Typing "p" replaces
  // that selection, which makes "Sp" and then "Spotify" with {2, 5}. After the deletions "O" gives
  // "SOundcloud": typed letters keep their case, and only the rest, 8 letters from 2 on, comes
  // from the list.
  const std::vector<Step> steps = {
      // The first name (in list order) that begins with the text.
      {"S", [&] { type(window, "S"); }, "Soundcloud", {1, 9}},
      {"Sp", [&] { type(window, "p"); }, "Spotify", {2, 5}},
      // A deletion adds nothing, so a completed rest can be deleted.
      {"delete the rest", [&] { press(window, kDelete); }, "Sp", {2, 0}},
      {"delete a letter", [&] { press(window, kDelete); }, "S", {1, 0}},
      {"type again", [&] { type(window, "O"); }, "SOundcloud", {2, 8}},
      {"forward delete", [&] { press(window, kForwardDelete); }, "SO", {2, 0}},
      {"no such name", [&] { type(window, "x"); }, "SOx", {3, 0}},
  };
  for (const Step& step : steps) {
    step.act();
    ASSERT_NE(editor(), nullptr) << step.what;
    EXPECT_EQ(editor()->string(), step.text) << step.what;
    EXPECT_EQ(field->stringValue(), step.text) << step.what << ": the delegate sees the completed text";
    EXPECT_EQ(editor()->selectedRange(), step.selection) << step.what;
  }
}

TEST_F(BookmarkChooserTest, CompletionCountsWholeCharactersAfterCaseMapping) {
  auto window = makeParent();
  // Built without a window controller, so the test can pass its own list; the view is put into the
  // window by hand.
  auto chooser = std::make_shared<BookmarkViewController>(
      true, list({{"ünheilig radio", "https://u.example/"}, {"kexp", "https://kexp.example/"}, {"Capital", "https://c.example/"},
                  {"🎵 jazz", "https://j.example/"}}));
  auto view = chooser->view();
  ASSERT_NE(view, nullptr) << chooser->loadError();
  window->contentView()->addSubview(view);
  auto field = chooser->searchTextField();
  struct Case {
    const char* typed;
    std::string text;
    appkit::TextRange selection;  // bytes of UTF-8
  };
  // Offsets count bytes: "ÜN" takes 2 + 1 = 3, and the selected "heilig radio" is 12 long. The
  // note takes 4, followed by 5 for the blank and "jazz". Cutting the name by the typed text's
  // byte length would go wrong for the Kelvin sign, where 3 bytes typed match 1 byte of "kexp" and
  // "exp" remains.
  const Case cases[] = {
      {"ÜN", "ÜNheilig radio", {3, 12}},
      // The Kelvin sign (three bytes) maps to "k" (one): the rest starts after the mapped text.
      {"\u212A", "\u212Aexp", {3, 3}},
      {"🎵", "🎵 jazz", {4, 5}},
      {"Cap", "Cap", {3, 0}},  // a name with capitals is never offered
  };
  for (const Case& c : cases) {
    // Giving up the focus ends the previous edit, so each case begins with a fresh edit of an
    // empty field and no leftover completion.
    window->makeFirstResponder(nullptr);
    field->setStringValue("");
    ASSERT_TRUE(window->makeFirstResponder(field));
    type(window, c.typed);
    EXPECT_EQ(field->currentEditor()->string(), c.text) << c.typed;
    EXPECT_EQ(field->currentEditor()->selectedRange(), c.selection) << c.typed;
    EXPECT_TRUE(foundation::isValidUtf8(field->currentEditor()->string())) << c.typed;
  }
}

// The beep count runs on through the test: 1 after Return in the empty field, 2 after the blanks,
// and still 2 at the end, which shows that the confirmed name did not beep.
TEST_F(BookmarkChooserTest, ConfirmingOpensTheAddressAndSpinsOrBeepsAndStaysUsable) {
  auto window = makeParent();
  auto chooser = embedded(window);
  ASSERT_NE(chooser, nullptr);
  auto button = chooser->navigateButton();
  auto spinner = chooser->progressIndicator();
  // Nothing typed: the button is off; Return beeps and changes nothing.
  press(window, appkit::kKeyCodeReturn);
  EXPECT_EQ(beeps(), 1);
  EXPECT_TRUE(_owner->selected.empty());
  // Blanks only: the button goes on (the text is not empty), but no address forms.
  type(window, "  ");
  EXPECT_TRUE(button->isEnabled());
  button->performClick(nullptr);
  EXPECT_EQ(beeps(), 2);
  EXPECT_TRUE(_owner->selected.empty());
  EXPECT_FALSE(button->isHidden());
  EXPECT_TRUE(spinner->isHidden());
  EXPECT_FALSE(spinner->isAnimating());
  // Deleting everything turns the button off again.
  press(window, kDelete);
  press(window, kDelete);
  EXPECT_FALSE(button->isEnabled());
  // A name: completed, then confirmed with Return.
  type(window, "BAND");
  EXPECT_EQ(chooser->searchTextField()->stringValue(), "BANDcamp");
  press(window, appkit::kKeyCodeReturn);
  EXPECT_EQ(_owner->selected, std::vector<std::string>{"https://bandcamp.com/"});
  EXPECT_TRUE(button->isHidden());
  EXPECT_FALSE(spinner->isHidden());
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_EQ(beeps(), 2);
}

// Escape first asks the delegate. Refused, it leaves the view in the window and the controller
// with the owner; granted, it takes the view out and reports one dismissal, on which the owner
// gives up the controller.
TEST_F(BookmarkChooserTest, EscapeAsksTheOwnerAndClosesOnlyWhenAllowed) {
  for (bool allow : {false, true}) {
    _owner = std::make_shared<RecordingOwner>();
    _owner->allowCancel = allow;
    auto window = makeParent();
    auto chooser = embedded(window);
    ASSERT_NE(chooser, nullptr);
    auto view = chooser->view();
    press(window, appkit::kKeyCodeEscape);
    EXPECT_EQ(_owner->cancelRequests, 1) << allow;
    EXPECT_EQ(_owner->dismissals, allow ? 1 : 0) << allow;
    EXPECT_EQ(view->superview() == nullptr, allow) << allow;
    EXPECT_EQ(_owner->controller == nullptr, allow) << "the owner let go when it heard of the dismissal";
    window->close();
  }
}

TEST_F(BookmarkChooserTest, TheOverlayFloatsCentredOverItsParentAndFollowsItsSize) {
  auto parent = makeParent();
  auto controller = overlay(parent);
  auto overlayWindow = std::dynamic_pointer_cast<BookmarkWindow>(controller->window());
  ASSERT_NE(overlayWindow, nullptr);
  auto chooser = controller->bookmarkViewController();
  auto view = std::dynamic_pointer_cast<ZVContainerView>(chooser->view());
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->backgroundColor().has_value()) << "transparent over the vibrant backdrop";
  auto backdrop = std::dynamic_pointer_cast<appkit::VisualEffectView>(overlayWindow->contentView());
  ASSERT_NE(backdrop, nullptr);
  EXPECT_EQ(backdrop->appearanceName(), appkit::kAppearanceNameVibrantLight);
  EXPECT_EQ(backdrop->blendingMode(), appkit::VisualEffectBlendingMode::BehindWindow);
  EXPECT_EQ(backdrop->state(), appkit::VisualEffectState::Active);
  EXPECT_TRUE(overlayWindow->styleMask() & appkit::kWindowStyleMaskFullSizeContentView);
  EXPECT_TRUE(overlayWindow->titlebarAppearsTransparent());
  EXPECT_TRUE(overlayWindow->isMovableByWindowBackground());
  EXPECT_TRUE(overlayWindow->isExcludedFromWindowsMenu());
  EXPECT_FALSE(appkit::Application::sharedApplication()->isInWindowsMenu(*overlayWindow));
  EXPECT_TRUE(overlayWindow->isVisible());
  EXPECT_TRUE(overlayWindow->isKeyWindow());
  EXPECT_FALSE(overlayWindow->isMainWindow());
  EXPECT_EQ(overlayWindow->parentWindow(), parent);
  EXPECT_EQ(overlayWindow->firstResponder(), chooser->searchTextField());
  // The window is sized from the chooser's view: its bounds are the content, and the frame adds
  // what the window style needs.
  EXPECT_EQ(overlayWindow->frame().size, overlayWindow->frameRectForContentRect(view->bounds()).size);
  EXPECT_EQ(centre(overlayWindow->frame()), centre(parent->frame()));
  // A second showing does not attach it twice.
  controller->showWindow(nullptr);
  EXPECT_EQ(parent->childWindows().size(), 1u);
  // A frame of 1000 by 700 at (10, 20) has its centre at (510, 370); the overlay moves there and
  // keeps its own size.
  parent->setFrame(appkit::Rect(10, 20, 1000, 700), true);
  EXPECT_EQ(centre(overlayWindow->frame()), centre(parent->frame()));
  EXPECT_EQ(overlayWindow->frame().size, overlayWindow->frameRectForContentRect(view->bounds()).size);
}

// Two ways to the same end: the fade runs out and closes the overlay, or the owner closes it while
// the fade is still running. In the second, the close pending from the fade must find it closed
// already and report nothing more.
TEST_F(BookmarkChooserTest, LosingTheKeyboardFadesTheOverlayToExactlyOneCloseAndDismissal) {
  for (bool ownerClosesFirst : {false, true}) {
    _owner = std::make_shared<RecordingOwner>();
    auto parent = makeParent();
    auto controller = overlay(parent);
    auto overlayWindow = controller->window();
    std::weak_ptr<BookmarkWindowController> weak = controller;
    // The test's own pointer would keep the controller alive and make the expiry checks below
    // meaningless.
    controller = nullptr;
    // A click in the parent window takes the keyboard from the overlay.
    parent->makeKeyWindow();
    // The alpha value reads 0 as soon as the fade begins; closing and dismissal come later, from
    // the main queue.
    EXPECT_EQ(overlayWindow->alphaValue(), 0);
    EXPECT_EQ(_owner->dismissals, 0) << "not before the fade has run";
    if (ownerClosesFirst) {
      _owner->controller->close();
      EXPECT_EQ(_owner->dismissals, 1);
      _owner->released = nullptr;  // only the pending close holds it now
      EXPECT_FALSE(weak.expired());
    }
    // In the second round the dismissal has already come, so this returns at once and the 300 ms
    // after it are what lets the pending close run. In both rounds they give a second dismissal
    // time to show itself.
    serveMainQueueUntil([&] { return _owner->dismissals > 0; }, 5s);
    serveMainQueueFor(300ms);
    EXPECT_EQ(_owner->dismissals, 1) << ownerClosesFirst;
    EXPECT_TRUE(overlayWindow->isClosed()) << ownerClosesFirst;
    EXPECT_TRUE(parent->childWindows().empty());
    // In the first round the owner's `released` still holds the controller at this point.
    _owner->released = nullptr;
    EXPECT_TRUE(weak.expired()) << "the controller goes once closed";
    parent->close();
  }
}

TEST_F(BookmarkChooserTest, TheCloseCommandInTheOverlayGoesToItsParent) {
  struct Parent : appkit::WindowDelegate, foundation::Object {
    bool windowShouldClose(appkit::Window&) override {
      ++asked;
      return false;
    }
    int asked = 0;
  };
  auto parent = makeParent();
  auto parentDelegate = std::make_shared<Parent>();
  parent->setDelegate(parentDelegate);
  auto controller = overlay(parent);
  auto overlayWindow = controller->window();
  auto closeItem = std::make_shared<appkit::MenuItem>("Close", "performClose:", "w");
  EXPECT_TRUE(overlayWindow->validateMenuItem(*closeItem));
  // With no target the action goes along the responder chain from the key window, here the
  // overlay, which has to pass it to its parent.
  appkit::Application::sharedApplication()->sendAction("performClose:", nullptr, nullptr);
  EXPECT_EQ(parentDelegate->asked, 1);
  EXPECT_FALSE(overlayWindow->isClosed());
  EXPECT_TRUE(overlayWindow->isVisible());
  // Without a parent the item is off.
  auto orphan = appkit::Window::create<BookmarkWindow>(appkit::Rect(0, 0, 100, 100), 0);
  EXPECT_FALSE(orphan->validateMenuItem(*closeItem));
  EXPECT_FALSE(orphan->canBecomeMainWindow());
  EXPECT_TRUE(orphan->canBecomeKeyWindow());
}

}  // namespace
}  // namespace quellora
