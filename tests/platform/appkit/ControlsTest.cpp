/*
 * Checks buttons, sliders, text fields and image views, partly by calling them directly and partly
 * by sending mouse and key events through the shared application, as a user's input would arrive.
 * Actions end up in a recording target, which shows what was sent and by whom. For text, the
 * window lends its field editor to the field that is first responder; the editor passes changes,
 * commands and completions to the field's delegate, and commands left over go up the responder
 * chain to a view controller. Windows made here are closed by the fixture.
 */
#include <gtest/gtest.h>

#include "AppKitTestSupport.h"
#include "appkit/Button.h"
#include "appkit/ImageView.h"
#include "appkit/Slider.h"
#include "appkit/TextField.h"
#include "appkit/View.h"
#include "appkit/ViewController.h"

namespace appkit {
namespace {

using testing::AppKitTest;
using testing::RecordingTarget;

class ControlsTest : public AppKitTest {};

TEST_F(ControlsTest, ButtonTypesDecideWhatAClickDoesToTheState) {
  struct Case {
    ButtonType type;
    long stateAfterOneClick;
    long stateAfterTwoClicks;
  };
  // A momentary button never keeps a state, the switch-like types alternate, and a radio button
  // stays on when clicked again.
  const Case cases[] = {
      {ButtonType::MomentaryPushIn, 0, 0},
      {ButtonType::Switch, 1, 0},
      {ButtonType::OnOff, 1, 0},
      {ButtonType::PushOnPushOff, 1, 0},
      {ButtonType::Radio, 1, 1},
  };
  for (const Case& c : cases) {
    auto target = std::make_shared<RecordingTarget>();
    auto button = std::make_shared<Button>(Rect(0, 0, 80, 24));
    button->setButtonType(c.type);
    button->setAction("playPause:");
    button->setTarget(target);
    button->performClick(nullptr);
    EXPECT_EQ(button->state(), c.stateAfterOneClick) << static_cast<int>(c.type);
    button->performClick(nullptr);
    EXPECT_EQ(button->state(), c.stateAfterTwoClicks) << static_cast<int>(c.type);
    // The action goes out on each click, even when the state does not change. ASSERT, because the
    // next line reads the first entry.
    ASSERT_EQ(target->calls.size(), 2u);
    EXPECT_EQ(target->calls[0].sender, button.get());
  }
}

TEST_F(ControlsTest, DisabledOrHiddenControlsIgnoreClicks) {
  auto target = std::make_shared<RecordingTarget>();
  auto container = std::make_shared<View>(Rect(0, 0, 100, 100));
  auto button = std::make_shared<Button>(Rect(0, 0, 80, 24));
  container->addSubview(button);
  button->setButtonType(ButtonType::Switch);
  button->setAction("next:");
  button->setTarget(target);
  button->setEnabled(false);
  button->performClick(nullptr);
  // Enabled again, so that the second click can be refused only because the button's container is
  // hidden. The button itself is not marked hidden.
  button->setEnabled(true);
  container->setHidden(true);
  button->performClick(nullptr);
  EXPECT_TRUE(target->calls.empty());
  EXPECT_EQ(button->state(), 0);
}

TEST_F(ControlsTest, MouseClickHitsTheTopmostControlUnderThePoint) {
  auto window = makeWindow("Clicks", Rect(0, 0, 300, 200));
  auto target = std::make_shared<RecordingTarget>();
  auto under = std::make_shared<Button>(Rect(10, 10, 100, 30));
  under->setAction("next:");
  under->setTarget(target);
  auto over = std::make_shared<Button>(Rect(50, 10, 100, 30));
  over->setAction("playPause:");
  over->setTarget(target);
  window->contentView()->addSubview(under);
  window->contentView()->addSubview(over);
  // The buttons cover x from 10 to 110 and from 50 to 150, both at y from 10 to 40. So x = 20
  // meets only the first, while x = 60 meets both and goes to the one added last.
  auto click = [&](double x, double y) {
    Application::sharedApplication()->sendEvent(Event::mouseEvent(Event::Type::LeftMouseDown, Point{x, y}, 0, window));
  };
  click(20, 20);   // only the lower button
  click(60, 20);   // both: the one in front
  click(250, 150); // nothing
  ASSERT_EQ(target->calls.size(), 2u);
  EXPECT_EQ(target->calls[0].action, "next:");
  EXPECT_EQ(target->calls[1].action, "playPause:");
}

TEST_F(ControlsTest, SliderClickSetsTheValueAtThePoint) {
  auto window = makeWindow("Volume", Rect(0, 0, 200, 50));
  auto target = std::make_shared<RecordingTarget>();
  auto slider = std::make_shared<Slider>(Rect(0, 10, 112, 20));
  slider->setMinValue(0);
  slider->setMaxValue(100);
  slider->setAction("next:");
  slider->setTarget(target);
  window->contentView()->addSubview(slider);
  // The track runs from 6 to 106: a click at 56 is the middle.
  Application::sharedApplication()->sendEvent(Event::mouseEvent(Event::Type::LeftMouseDown, Point{56, 20}, 0, window));
  // (56 - 6) / 100 is half of the range from 0 to 100. The click also sends the slider's action,
  // once.
  EXPECT_EQ(slider->integerValue(), 50);
  EXPECT_EQ(target->calls.size(), 1u);
  slider->setIntegerValue(250);
  EXPECT_EQ(slider->integerValue(), 100);  // clamped
  slider->setDoubleValue(-3);
  EXPECT_EQ(slider->integerValue(), 0);
}

// Notes the field's whole text after each change and each command selector it is offered.
// Returning true means the command is dealt with; here that happens only for Tab, and only while
// takeTab is set, so other commands keep their usual effect.
class FieldDelegate : public foundation::Object, public TextFieldDelegate {
 public:
  std::vector<std::string> changes;
  std::vector<std::string> commands;
  bool takeTab = false;
  void controlTextDidChange(TextField& field) override { changes.push_back(field.stringValue()); }
  bool controlTextViewDoCommandBySelector(TextField&, TextView&, const std::string& selector) override {
    commands.push_back(selector);
    return takeTab && selector == "insertTab:";
  }
};

// A controller above the field that takes Escape.
class ChooserController : public ViewController {
 public:
  int cancelled = 0;
  // Found by name through the table below, which extends the parent's. Without its entry there,
  // the command would pass this controller by.
  void cancelOperation(foundation::Object*) { ++cancelled; }
  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(ViewController::actionTable(), {
        {"cancelOperation:", &ChooserController::cancelOperation},
    });
    return table;
  }
};

TEST_F(ControlsTest, TypingGoesThroughTheFieldEditorToTheDelegate) {
  auto window = makeWindow("Bookmarks");
  auto controller = std::make_shared<ChooserController>();
  auto container = std::make_shared<View>(Rect(0, 0, 300, 100));
  // Setting the view places the controller behind it in the responder chain, where a command from
  // the field can reach it.
  controller->setView(container);
  window->contentView()->addSubview(container);
  auto field = std::make_shared<TextField>(Rect(10, 10, 200, 22));
  auto delegate = std::make_shared<FieldDelegate>();
  auto target = std::make_shared<RecordingTarget>();
  field->setDelegate(delegate);
  field->setAction("next:");
  field->setTarget(target);
  container->addSubview(field);
  window->makeKeyAndOrderFront(nullptr);
  // Making the field first responder starts editing, and the keys sent below then go to its
  // editor. ASSERT, since the rest of the test depends on it.
  ASSERT_TRUE(window->makeFirstResponder(field));
  auto type = [&](const std::string& characters, std::uint16_t keyCode = 0) {
    Application::sharedApplication()->sendEvent(Event::keyEvent(Event::Type::KeyDown, 0, characters, characters, keyCode, window));
  };
  type("p");
  type("a");
  type("n");
  // An empty text with this key code becomes "deleteBackward:", which takes off the "n" and counts
  // as a fourth change.
  type("", 51);  // delete
  EXPECT_EQ(delegate->changes, (std::vector<std::string>{"p", "pa", "pan", "pa"}));
  EXPECT_EQ(field->stringValue(), "pa");

  // With the Tab refused, focus would move on and the following keys would miss the field.
  delegate->takeTab = true;
  type("\t", 48);
  EXPECT_EQ(field->stringValue(), "pa");  // the delegate took it
  type("\r", kKeyCodeReturn);
  ASSERT_EQ(target->calls.size(), 1u);  // Return sends the field's action
  type("\x1b", kKeyCodeEscape);
  EXPECT_EQ(controller->cancelled, 1);  // Escape climbs to the controller
  // The delegate is offered each command first, including Return and Escape, which it declines.
  // Typed letters are changes, not commands, and do not appear here.
  EXPECT_EQ(delegate->commands, (std::vector<std::string>{"deleteBackward:", "insertTab:", "insertNewline:", "cancelOperation:"}));

  // The editor's selection can be set; typing replaces it.
  field->currentEditor()->setSelectedRange(TextRange{0, 1});
  type("s");
  EXPECT_EQ(field->stringValue(), "sa");
}

// The bookmark chooser's shape: completions from a list, the field made first responder when
// the view appears.
class CompletingController : public ViewController, public TextFieldDelegate {
 public:
  std::shared_ptr<TextField> field = std::make_shared<TextField>(Rect(10, 10, 200, 22));
  std::vector<std::string> partials;
  int appeared = 0;
  std::vector<std::string> controlTextViewCompletions(TextField&, TextView&, const std::vector<std::string>&,
                                                      const std::string& partial) override {
    partials.push_back(partial);
    for (const std::string bookmark : {"spotify.com", "soundcloud.com"}) {
      // True only if the bookmark begins with the partial word. "so" skips "spotify.com" and gives
      // "soundcloud.com"; "sox" matches neither, and the list stays empty.
      if (bookmark.rfind(partial, 0) == 0) return {bookmark};
    }
    return {};
  }
  // The view must be in a window by now, as the field can become first responder only there.
  void viewDidAppear() override {
    ++appeared;
    if (auto window = view()->window()) window->makeFirstResponder(field);
  }
};

TEST_F(ControlsTest, CompletionFillsThePartialWordAndLeavesTheAddedPartSelected) {
  auto window = makeWindow("Bookmarks");
  auto controller = std::make_shared<CompletingController>();
  controller->setView(std::make_shared<View>(Rect(0, 0, 300, 100)));
  controller->view()->addSubview(controller->field);
  controller->field->setDelegate(controller);
  window->contentView()->addSubview(controller->view());
  // Being added to a window does not count as appearing; ordering that window to the front does.
  EXPECT_EQ(controller->appeared, 0);  // the window is not shown yet
  window->makeKeyAndOrderFront(nullptr);
  EXPECT_EQ(controller->appeared, 1);
  ASSERT_EQ(window->firstResponder(), controller->field);
  auto editor = window->fieldEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor, controller->field->currentEditor());
  editor->insertText("so");
  EXPECT_TRUE(editor->doCommandBySelector("complete:"));
  EXPECT_EQ(controller->field->stringValue(), "soundcloud.com");
  // "soundcloud.com" has 14 characters. The first 2 were typed, so the selection starts at 2 and
  // covers the other 12.
  EXPECT_EQ(editor->selectedRange(), (TextRange{2, 12}));
  editor->insertText("x");  // typing replaces the suggested part
  EXPECT_EQ(controller->field->stringValue(), "sox");
  // The command counts as handled even when the delegate offers no completion. The text and the
  // list of partial words show that the delegate was asked.
  EXPECT_TRUE(editor->doCommandBySelector("complete:"));  // nothing to complete: unchanged
  EXPECT_EQ(controller->field->stringValue(), "sox");
  EXPECT_EQ(controller->partials, (std::vector<std::string>{"so", "sox"}));
  // Moving the view to another shown window tells the controller again.
  auto other = makeWindow("Other");
  other->makeKeyAndOrderFront(nullptr);
  // Adding the view here takes it out of the first window. That window loses the field being
  // edited and with it the field editor.
  other->contentView()->addSubview(controller->view());
  EXPECT_EQ(controller->appeared, 2);
  EXPECT_EQ(window->fieldEditor(), nullptr);
}

TEST_F(ControlsTest, TabMovesThroughTheFieldsTopRowFirst) {
  auto window = makeWindow("Password", Rect(0, 0, 300, 200));
  auto make = [&](double x, double y) {
    auto field = std::make_shared<TextField>(Rect(x, y, 100, 22));
    window->contentView()->addSubview(field);
    return field;
  };
  // Added out of order on purpose for the check: the Tab order follows the frames, higher y first
  // and then smaller x, giving top left, top right, bottom. The hidden field at y = 80 would come
  // before the bottom one if it were not skipped, and the label is no stop either.
  auto bottom = make(10, 10);
  auto topRight = make(150, 150);
  auto topLeft = make(10, 150);
  auto hidden = make(10, 80);
  hidden->setHidden(true);
  window->contentView()->addSubview(TextField::labelWithString("not a stop"));
  window->makeKeyAndOrderFront(nullptr);
  ASSERT_TRUE(window->makeFirstResponder(topLeft));
  auto tab = [&](ModifierFlags flags) {
    Application::sharedApplication()->sendEvent(Event::keyEvent(Event::Type::KeyDown, flags, "\t", "\t", 48, window));
    return window->firstResponder();
  };
  // The text sits in the editor at this point; leaving the field must not lose it.
  topLeft->currentEditor()->insertText("typed");
  EXPECT_EQ(tab(0), topRight);
  EXPECT_EQ(topLeft->stringValue(), "typed");  // kept when leaving
  EXPECT_EQ(tab(0), bottom);
  EXPECT_EQ(tab(0), topLeft);  // round again
  // Going backwards from the first field wraps round to the last.
  EXPECT_EQ(tab(kEventModifierFlagShift), bottom);
}

TEST_F(ControlsTest, SecureFieldKeepsTheValueButShowsDots) {
  // The using-declaration makes displayedText callable from the test.
  class Probe : public SecureTextField {
   public:
    using SecureTextField::displayedText;
  };
  Probe field;
  field.setStringValue("p\xC3\xA4ss");  // four characters, five bytes
  EXPECT_EQ(field.stringValue(), "p\xC3\xA4ss");
  // Four bullets of three bytes each: one for each character, not for each of the five bytes.
  EXPECT_EQ(field.displayedText(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
}

TEST_F(ControlsTest, LabelsAreNotEditableAndTruncateInTheMiddle) {
  auto label = TextField::labelWithString("Now playing");
  EXPECT_FALSE(label->isEditable());
  EXPECT_FALSE(label->isSelectable());
  EXPECT_FALSE(label->isBezeled());
  EXPECT_FALSE(label->acceptsFirstResponder());
  // A label is created at just the size its text needs.
  EXPECT_EQ(label->frame().size, label->intrinsicContentSize());
  label->cell()->setLineBreakMode(LineBreakMode::TruncatingMiddle);
  // At most 80 wide, the text keeps its start, "A ", and its end, the "t" of "fit", with an
  // ellipsis in between. A text that already fits comes back unchanged.
  const std::string shown = label->cell()->displayedTitle("A very long song title that will not fit", 80);
  EXPECT_LE(label->font()->widthOfString(shown), 80);
  EXPECT_EQ(shown.rfind("A ", 0), 0u);
  EXPECT_NE(shown.find("\xE2\x80\xA6"), std::string::npos);
  EXPECT_EQ(shown.substr(shown.size() - 1), "t");
  EXPECT_EQ(label->cell()->displayedTitle("Short", 80), "Short");
}

TEST_F(ControlsTest, ImageViewScalesProportionallyDown) {
  ImageView view(Rect(0, 0, 12, 12));
  view.setImage(std::make_shared<Image>(Bitmap(64, 32)));
  // The width limits the scale: 12 / 64 turns 64 by 32 into 12 by 6, and (12 - 6) / 2 = 3 centres
  // it vertically. The smaller picture below keeps its size and is centred by (12 - 4) / 2 = 4 on
  // both axes.
  EXPECT_EQ(view.imageRect(), Rect(0, 3, 12, 6));
  view.setImage(std::make_shared<Image>(Bitmap(4, 4)));
  EXPECT_EQ(view.imageRect(), Rect(4, 4, 4, 4));  // never scaled up
}

}  // namespace
}  // namespace appkit
