/*
 * Drives windows as an application would and checks what becomes of closing, title bar buttons,
 * key and main status, first responders, child windows, alerts and modal runs. Input is simulated
 * with performClick or by handing events to the shared application's sendEvent, so that controls
 * are reached by the usual dispatch. Modal runs are answered from inside by responders installed
 * on that application. Such responders, the frame-drawing flag and notification observers live
 * outside a single window, so the tests put them back or remove them when done.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "AppKitTestSupport.h"
#include "appkit/Alert.h"
#include "appkit/Button.h"
#include "appkit/DebugRenderer.h"
#include "appkit/TextField.h"
#include "appkit/Toolbar.h"
#include "appkit/View.h"
#include "appkit/WindowController.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"

namespace appkit {
namespace {

using testing::AppKitTest;

// Writes the callbacks into one list, so a test can check their order as well as their number.
class HidingDelegate : public foundation::Object, public WindowDelegate {
 public:
  bool allowClose = false;
  std::vector<std::string> calls;
  // Hiding happens inside the callback, before the refusal is returned. The window therefore ends
  // up invisible but not closed, and can be shown again.
  bool windowShouldClose(Window& window) override {
    calls.push_back("shouldClose");
    if (!allowClose) window.orderOut(nullptr);  // the main window hides instead of closing
    return allowClose;
  }
  void windowWillClose(Window&) override { calls.push_back("willClose"); }
  void windowDidBecomeKey(Window&) override { calls.push_back("becameKey"); }
  void windowDidResignKey(Window&) override { calls.push_back("resignedKey"); }
};

class WindowTest : public AppKitTest {};

TEST_F(WindowTest, DelegateCanRefuseAClose) {
  auto window = makeWindow();
  auto delegate = std::make_shared<HidingDelegate>();
  window->setDelegate(delegate);
  int willClose = 0;
  // The observer is limited to this window's notifications. Its block refers to a local counter,
  // so the token is kept to remove it before the test ends.
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      kWindowWillCloseNotification, window.get(), [&](const foundation::Notification&) { ++willClose; });
  window->makeKeyAndOrderFront(nullptr);

  // The close button's click goes to performClose:.
  window->standardWindowButton(WindowButton::Close)->performClick(nullptr);
  EXPECT_FALSE(window->isClosed());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(willClose, 0);

  delegate->allowClose = true;
  window->performClose(nullptr);
  EXPECT_TRUE(window->isClosed());
  EXPECT_EQ(willClose, 1);
  // Showing the window gives becameKey. The refused close asks shouldClose, and hiding the window
  // then takes its key status away. The second close asks again and goes through, with no further
  // resignedKey because the window was no longer key.
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"becameKey", "shouldClose", "resignedKey", "shouldClose", "willClose"}));
  EXPECT_TRUE(Application::sharedApplication()->windows().empty());
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(WindowTest, WindowWithoutCloseButtonBeepsInsteadOfClosing) {
  auto window = Window::create(Rect(0, 0, 100, 100), kWindowStyleMaskTitled);
  // The count is a running total for the application, so only the difference is meaningful.
  const long beeps = Application::beepCount();
  window->performClose(nullptr);
  EXPECT_FALSE(window->isClosed());
  EXPECT_EQ(Application::beepCount(), beeps + 1);
}

TEST_F(WindowTest, StandardButtonsFollowTheStyleAndTheToolbar) {
  auto window = Window::create(Rect(0, 0, 320, 240), kWindowStyleMaskTitled | kWindowStyleMaskClosable);
  for (auto kind : {WindowButton::Close, WindowButton::Miniaturize, WindowButton::Zoom, WindowButton::ToolbarButton}) {
    auto button = window->standardWindowButton(kind);
    // A titled window has all four buttons whatever its style; the style and the toolbar decide
    // only which are hidden.
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->superview(), window->titlebarView());
    EXPECT_EQ(button->isHidden(), kind != WindowButton::Close) << static_cast<int>(kind);
  }
  window->setToolbar(std::make_shared<Toolbar>("PreferencesToolbar"));
  EXPECT_FALSE(window->standardWindowButton(WindowButton::ToolbarButton)->isHidden());
  window->standardWindowButton(WindowButton::ToolbarButton)->setHidden(true);
  // The new mask replaces the old one whole: leaving out the closable bit hides the close button,
  // and the resizable bit brings up zoom.
  window->setStyleMask(kWindowStyleMaskTitled | kWindowStyleMaskResizable);
  EXPECT_TRUE(window->standardWindowButton(WindowButton::Close)->isHidden());
  EXPECT_FALSE(window->standardWindowButton(WindowButton::Zoom)->isHidden());
  // A borderless window answers null instead of a hidden button, so callers have to check before
  // using it.
  EXPECT_EQ(Window::create(Rect(0, 0, 10, 10), kWindowStyleMaskBorderless)->standardWindowButton(WindowButton::Close), nullptr);
}

TEST_F(WindowTest, WhereTheDesktopFramesWindowsTheirButtonsAndTitleAreItsAlone) {
  // One window is made before the flag changes and one after, as the setting must reach both.
  auto shown = makeWindow("Framed");
  shown->makeKeyAndOrderFront(nullptr);
  // Counts title bar pixels whose colour differs from the one at (2, 2), which is taken as plain
  // bar. The bar's own fill therefore does not count as ink. Three bytes are compared, so alpha is
  // ignored.
  const auto ink = [](const Bitmap& picture) {
    const std::uint8_t* plain = picture.pixel(2, 2);
    int count = 0;
    for (int y = 0; y < static_cast<int>(Window::kTitleBarHeight); ++y) {
      for (int x = 0; x < picture.width(); ++x) count += std::memcmp(picture.pixel(x, y), plain, 3) != 0;
    }
    return count;
  };
  EXPECT_GT(ink(DebugRenderer::renderWindow(*shown)), 0) << "the title bar draws its title and close button";
  Window::setDesktopDrawsFrames(true);
  // The style asks for all three buttons tested below, so only the flag can be hiding them.
  auto made = Window::create(Rect(0, 0, 320, 240), kWindowStyleMaskTitled | kWindowStyleMaskClosable |
                                                       kWindowStyleMaskMiniaturizable | kWindowStyleMaskResizable);
  for (const auto& window : {shown, made}) {
    for (auto kind : {WindowButton::Close, WindowButton::Miniaturize, WindowButton::Zoom}) {
      EXPECT_TRUE(window->standardWindowButton(kind)->isHidden()) << static_cast<int>(kind);
    }
  }
  EXPECT_EQ(ink(DebugRenderer::renderWindow(*shown)), 0) << "neither title nor buttons drawn";
  // The flag is static and affects windows of other tests too, so it has to be switched back.
  // Doing so also brings the existing window's close button back.
  Window::setDesktopDrawsFrames(false);
  EXPECT_FALSE(shown->standardWindowButton(WindowButton::Close)->isHidden());
  shown->orderOut(nullptr);
}

TEST_F(WindowTest, KeyAndMainFollowTheLastWindowMadeKey) {
  auto app = Application::sharedApplication();
  auto first = makeWindow("First");
  auto second = makeWindow("Second");
  first->makeKeyAndOrderFront(nullptr);
  EXPECT_TRUE(first->isKeyWindow());
  EXPECT_TRUE(first->isMainWindow());
  second->makeKeyAndOrderFront(nullptr);
  EXPECT_FALSE(first->isKeyWindow());
  EXPECT_EQ(app->keyWindow(), second);
  EXPECT_EQ(app->mainWindow(), second);
  second->orderOut(nullptr);
  // Hiding the key window leaves the application without one: the first window is still on screen
  // but is not promoted in its place.
  EXPECT_EQ(app->keyWindow(), nullptr);
}

TEST_F(WindowTest, AMinimisedWindowIsNoLongerKeyAndOrderingItFrontBringsItBack) {
  auto window = makeWindow("Minimised");
  window->makeKeyAndOrderFront(nullptr);
  window->miniaturize(nullptr);
  EXPECT_TRUE(window->isMiniaturized());
  EXPECT_FALSE(window->isKeyWindow());
  EXPECT_FALSE(window->isMainWindow());
  // Minimised is a state of its own: the window still counts as visible although it has lost key
  // and main status.
  EXPECT_TRUE(window->isVisible());
  window->makeKeyAndOrderFront(nullptr);
  EXPECT_FALSE(window->isMiniaturized());
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_TRUE(window->isMainWindow());
  window->miniaturize(nullptr);
  window->deminiaturize(nullptr);
  EXPECT_FALSE(window->isMiniaturized());
  window->orderOut(nullptr);
}

class EditableField : public TextField {
 public:
  using TextField::TextField;
};

TEST_F(WindowTest, FirstResponderMustAcceptAndClicksReachControls) {
  auto window = makeWindow();
  auto plain = std::make_shared<View>(Rect(0, 0, 10, 10));
  auto field = std::make_shared<EditableField>(Rect(20, 20, 100, 22));
  field->setStringValue("abc");
  window->contentView()->addSubview(plain);
  window->contentView()->addSubview(field);
  // A plain view declines to become first responder, and the request reports that by returning
  // false.
  EXPECT_FALSE(window->makeFirstResponder(plain));
  EXPECT_TRUE(window->makeFirstResponder(field));
  EXPECT_EQ(window->firstResponder(), field);
  // The editor exists while the field is first responder, and starts with the field's text.
  ASSERT_NE(field->currentEditor(), nullptr);
  EXPECT_EQ(field->currentEditor()->string(), "abc");
  // Passing null does not leave the window without a first responder: the window itself takes the
  // part.
  EXPECT_TRUE(window->makeFirstResponder(nullptr));
  EXPECT_EQ(field->currentEditor(), nullptr);
  EXPECT_EQ(window->firstResponder(), window);

  // A click on the field makes it first responder; typing goes to it.
  window->makeKeyAndOrderFront(nullptr);
  // The point (30, 30) falls inside the field's frame, which spans x 20 to 120 and y 20 to 42.
  Application::sharedApplication()->sendEvent(
      Event::mouseEvent(Event::Type::LeftMouseDown, Point{30, 30}, 0, window));
  EXPECT_EQ(window->firstResponder(), field);
  // An empty range at position 3 puts the insertion point after "abc", so the result does not
  // depend on what the click selected. Typing "d" then gives "abcd".
  field->currentEditor()->setSelectedRange(TextRange{3, 0});
  Application::sharedApplication()->sendEvent(Event::keyEvent(Event::Type::KeyDown, 0, "d", "d", 2, window));
  // The field reports the typed text while it is still being edited.
  EXPECT_EQ(field->stringValue(), "abcd");
}

TEST_F(WindowTest, AWindowBecomingKeyStartsWithItsInitialFirstResponder) {
  auto window = makeWindow();
  auto field = std::make_shared<EditableField>(Rect(20, 20, 100, 22));
  window->contentView()->addSubview(field);
  window->setInitialFirstResponder(field);
  window->makeKeyAndOrderFront(nullptr);
  EXPECT_EQ(window->firstResponder(), field);
  // Nothing was clicked here, so the key arrives only if becoming key really gave the field the
  // focus.
  Application::sharedApplication()->sendEvent(Event::keyEvent(Event::Type::KeyDown, 0, "k", "k", 40, window));
  EXPECT_EQ(field->stringValue(), "k");

  // One that already has a first responder keeps it.
  auto other = makeWindow("Other");
  auto first = std::make_shared<EditableField>(Rect(20, 20, 100, 22));
  auto initial = std::make_shared<EditableField>(Rect(20, 60, 100, 22));
  other->contentView()->addSubview(first);
  other->contentView()->addSubview(initial);
  other->setInitialFirstResponder(initial);
  // The choice is made before the window becomes key, which is the moment when the initial first
  // responder would otherwise take over.
  ASSERT_TRUE(other->makeFirstResponder(first));
  other->makeKeyAndOrderFront(nullptr);
  EXPECT_EQ(other->firstResponder(), first);
}

TEST_F(WindowTest, ChildWindowsMoveWithTheirParent) {
  auto parent = makeWindow("Parent", Rect(100, 100, 400, 300));
  auto child = Window::create(Rect(150, 150, 100, 100), kWindowStyleMaskTitled);
  parent->makeKeyAndOrderFront(nullptr);
  // Attaching the child also shows it; it is never ordered front itself.
  parent->addChildWindow(child, WindowOrderingMode::Above);
  EXPECT_EQ(child->parentWindow(), parent);
  EXPECT_TRUE(child->isVisible());
  int resizes = 0;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      kWindowDidResizeNotification, parent.get(), [&](const foundation::Notification&) { ++resizes; });
  // The child moves by the same offset as its parent: from (150, 150) to (160, 130).
  parent->setFrame(parent->frame().offsetBy(10, -20), true);
  EXPECT_EQ(child->frame().origin, (Point{160, 130}));
  EXPECT_EQ(resizes, 0);  // moved, not resized
  // The frame includes the 22-point title bar, so a frame height of 322 leaves 300 for the
  // content.
  parent->setFrame(Rect(parent->frame().origin, Size{500, 322}), true);
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(parent->contentView()->frame().size, (Size{500, 300}));
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  // Closing a child has to detach it, or the parent would go on listing a closed window.
  child->close();
  EXPECT_TRUE(parent->childWindows().empty());

  auto news = makeWindow("News");
  // Setting the parent from the child's side updates the parent's list too, and passing null
  // undoes both ends.
  news->setParentWindow(parent);
  EXPECT_EQ(news->parentWindow(), parent);
  EXPECT_EQ(parent->childWindows().size(), 1u);
  news->setParentWindow(nullptr);
  EXPECT_EQ(news->parentWindow(), nullptr);
  EXPECT_TRUE(parent->childWindows().empty());
}

TEST_F(WindowTest, AlertIsAnsweredByTheScriptedResponder) {
  auto app = Application::sharedApplication();
  Alert alert;
  alert.setMessageText("Could not send the log file");
  alert.setInformativeText("The server did not answer.");
  std::string seen;
  // The responder answers in the user's place, and its return value becomes the result of
  // runModal. No button has been added yet, so the one it sees is the alert's own "OK".
  app->setAlertResponder([&](const Alert& shown) {
    seen = shown.messageText() + " | " + shown.informativeText() + " | " + shown.buttons().front()->title();
    return kAlertFirstButtonReturn;
  });
  EXPECT_EQ(alert.runModal(), kAlertFirstButtonReturn);
  EXPECT_EQ(seen, "Could not send the log file | The server did not answer. | OK");

  // Buttons are numbered in the order they are added: "Retry" is now the first and default one,
  // and "Cancel" the second.
  alert.addButtonWithTitle("Retry");
  alert.addButtonWithTitle("Cancel");
  app->setAlertResponder([](const Alert&) { return kAlertSecondButtonReturn; });
  EXPECT_EQ(alert.runModal(), kAlertSecondButtonReturn);

  // Without a responder: one line on standard error and the default button.
  app->setAlertResponder(nullptr);
  ::testing::internal::CaptureStderr();
  // The default is the first button added, so the log line has to name "Retry" and the result is
  // the first button's code.
  EXPECT_EQ(alert.runModal(), kAlertFirstButtonReturn);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("Could not send the log file"), std::string::npos);
  EXPECT_NE(log.find("\"Retry\""), std::string::npos);
}

// The password sheet's shape: a field, OK (Return) and Cancel, ended by stop or abort.
class PasswordController : public WindowController {
 public:
  std::shared_ptr<TextField> field;
  // Which of the two calls ends the session decides what runModalForWindow returns: the stop or
  // the abort response.
  void accept(foundation::Object*) { Application::sharedApplication()->stopModal(); }
  void cancel(foundation::Object*) { Application::sharedApplication()->abortModal(); }
  // The table is built once and extends the superclass's, so inherited actions can still be found.
  // Its strings must match those given to setAction below, because the buttons reach these methods
  // by name.
  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(WindowController::actionTable(), {
        {"accept:", &PasswordController::accept},
        {"cancel:", &PasswordController::cancel},
    });
    return table;
  }
  // Kept apart from construction because shared_from_this needs a shared_ptr that already owns the
  // controller. Call it after make_shared, and before the window is used.
  void build() {
    auto window = Window::create(Rect(0, 0, 300, 120), kWindowStyleMaskTitled);
    window->setTitle("AirPlay Device Password");
    field = std::make_shared<SecureTextField>(Rect(20, 60, 260, 22));
    auto ok = std::make_shared<Button>(Rect(200, 10, 80, 30));
    ok->setTitle("OK");
    // Return as key equivalent makes this the default button, the one that a run without a
    // responder presses.
    ok->setKeyEquivalent("\r");
    ok->setAction("accept:");
    ok->setTarget(shared_from_this());
    auto cancelButton = std::make_shared<Button>(Rect(110, 10, 80, 30));
    cancelButton->setTitle("Cancel");
    cancelButton->setAction("cancel:");
    cancelButton->setTarget(shared_from_this());
    window->contentView()->addSubview(field);
    window->contentView()->addSubview(ok);
    window->contentView()->addSubview(cancelButton);
    setWindow(window);
  }
};

TEST_F(WindowTest, ApplicationModalWindowRunsUntilStoppedAndKeepsTheMainQueueServed) {
  auto app = Application::sharedApplication();
  auto controller = std::make_shared<PasswordController>();
  controller->build();
  bool mainQueueRan = false;
  // Queued before the modal run starts and checked after it ends, so the block must have been
  // served while the run was holding its caller.
  foundation::DispatchQueue::main().async([&] { mainQueueRan = true; });
  app->setModalWindowResponder([&](Window& window) {
    // The responder runs inside the session, when the window is already both the application's
    // modal window and the key window.
    EXPECT_EQ(app->modalWindow().get(), &window);
    EXPECT_TRUE(window.isKeyWindow());
    controller->field->setStringValue("secret");
    // Return travels the whole way: sendEvent finds the button with that key equivalent, its
    // action calls accept, and stopModal ends the run with the stop response.
    app->sendEvent(Event::keyEvent(Event::Type::KeyDown, 0, "\r", "\r", kKeyCodeReturn, controller->window()));
  });
  EXPECT_EQ(app->runModalForWindow(controller->window()), kModalResponseStop);
  EXPECT_TRUE(mainQueueRan);
  EXPECT_EQ(controller->field->stringValue(), "secret");
  EXPECT_EQ(app->modalWindow(), nullptr);

  // Cancel ends it with abort.
  app->setModalWindowResponder([&](Window& window) {
    for (const auto& view : window.contentView()->subviews()) {
      // The content view holds the text field as well, so the cast skips views that are not
      // buttons.
      if (auto button = std::dynamic_pointer_cast<Button>(view); button && button->title() == "Cancel") {
        button->performClick(nullptr);
      }
    }
  });
  // The same window is run a second time, so ending a session must leave it usable for another.
  EXPECT_EQ(app->runModalForWindow(controller->window()), kModalResponseAbort);

  // Headless: a line on standard error and the default button.
  app->setModalWindowResponder(nullptr);
  ::testing::internal::CaptureStderr();
  // With no responder the run presses OK by itself, which goes through accept and so gives stop.
  // Clearing the responder also drops the block that refers to this test's locals.
  EXPECT_EQ(app->runModalForWindow(controller->window()), kModalResponseStop);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("AirPlay Device Password"), std::string::npos) << log;
  controller->close();
}

TEST_F(WindowTest, HeadlessModalWindowWithoutDefaultButtonIsAborted) {
  auto app = Application::sharedApplication();
  auto window = makeWindow("Nothing to press");
  ::testing::internal::CaptureStderr();
  // There is no default button to press and nobody to answer, so the run has to end by itself with
  // abort instead of waiting forever.
  EXPECT_EQ(app->runModalForWindow(window), kModalResponseAbort);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("aborted"), std::string::npos);
}

}  // namespace
}  // namespace appkit
