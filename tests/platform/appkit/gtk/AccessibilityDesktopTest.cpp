// A model window as an assistive technology sees it over AT-SPI, on a private X display with a
// window manager and an accessibility bus of the test's own: the controls with their roles,
// names, states, texts, values and extents; the "click" action and a set value working the
// model; the model's own changes (titles, enabled states, views added and removed, typing)
// reaching the client.

#include <gtest/gtest.h>

#include <chrono>

#include "AtSpiDesktopTest.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/ImageView.h"
#include "appkit/Slider.h"
#include "appkit/TextField.h"
#include "appkit/View.h"
#include "appkit/TextView.h"
#include "appkit/Window.h"
#include "appkit/gtk/GtkPresenter.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"

namespace {

using namespace std::chrono_literals;
using namespace appkit;
using foundation::RunLoop;
using foundation::Value;
using quellora::testing::atspiRequest;
using quellora::testing::extentsOf;
using quellora::testing::hasState;

constexpr const char* kApp = "quellora";

class Recorder : public Responder {
 public:
  void press(foundation::Object*) { ++presses; }
  void remember(foundation::Object*) { ++remembers; }
  void slide(foundation::Object*) { ++slides; }
  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(Responder::actionTable(), {
        {"press:", &Recorder::press},
        {"remember:", &Recorder::remember},
        {"slide:", &Recorder::slide},
    });
    return table;
  }
  int presses = 0;
  int remembers = 0;
  int slides = 0;
};

class AccessibilityTest : public quellora::testing::AtSpiDesktopTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AtSpiDesktopTest::SetUp());

    window = Window::create(Rect(100, 200, 400, 300), kWindowStyleMaskTitled | kWindowStyleMaskClosable);
    window->setTitle("Access Test");
    auto content = window->contentView();
    press = std::make_shared<Button>(Rect(20, 250, 100, 30));
    press->setTitle("Press");
    press->setTarget(recorder);
    press->setAction("press:");
    content->addSubview(press);
    later = std::make_shared<Button>(Rect(140, 250, 100, 30));
    later->setTitle("Later");
    later->setEnabled(false);
    content->addSubview(later);
    remember = std::make_shared<Button>(Rect(20, 210, 200, 18));
    remember->setButtonType(ButtonType::Switch);
    remember->setTitle("Remember");
    remember->setState(kControlStateValueOn);
    remember->setTarget(recorder);
    remember->setAction("remember:");
    content->addSubview(remember);
    auto label = TextField::labelWithString("Password:");
    label->setFrame(Rect(20, 170, 80, 20));
    content->addSubview(label);
    auto nameLabel = TextField::labelWithString("Name:");
    nameLabel->setFrame(Rect(20, 132, 80, 20));
    content->addSubview(nameLabel);
    field = std::make_shared<TextField>(Rect(110, 130, 200, 24));
    field->setStringValue("hello");
    content->addSubview(field);
    secure = std::make_shared<SecureTextField>(Rect(110, 168, 200, 24));
    secure->setStringValue("secret");
    secure->setAccessibilityDescription("password");
    content->addSubview(secure);
    slider = std::make_shared<Slider>(Rect(20, 90, 200, 21));
    slider->setMinValue(0);
    slider->setMaxValue(100);
    slider->setDoubleValue(30);
    slider->setAccessibilityDescription("master volume");
    slider->setTarget(recorder);
    slider->setAction("slide:");
    content->addSubview(slider);
    auto artwork = std::make_shared<ImageView>(Rect(300, 20, 64, 64));
    artwork->setAccessibilityDescription("artwork");
    content->addSubview(artwork);
    content->addSubview(std::make_shared<ImageView>(Rect(300, 90, 16, 16)));  // undescribed: not listed
    window->makeKeyAndOrderFront(nullptr);
    Application::sharedApplication()->finishLaunching();
    ASSERT_TRUE(gtk::GtkPresenter::isRunning());
  }

  // The object once the client sees it.
  Value find(const std::string& role, const std::string& name) {
    return atspi->askUntil(atspiRequest("find", kApp, role, name), [](const Value& a) { return a["found"].boolValue(); });
  }

  // A request naming the object and one more field ("action" or "value"); the probe's answer.
  Value act(const std::string& op, const std::string& role, const std::string& name, std::pair<std::string, Value> extra) {
    Value request = atspiRequest(op, kApp, role, name);
    request.dictionary()->insert_or_assign(extra.first, extra.second);
    return atspi->ask(request).value_or(Value());
  }

  // Runs `change` as outside work (a main-queue task), as page events and timers change the model.
  static void onMain(std::function<void()> change) { foundation::DispatchQueue::main().async(std::move(change)); }

  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<Window> window;
  std::shared_ptr<Button> press, later, remember;
  std::shared_ptr<TextField> field;
  std::shared_ptr<SecureTextField> secure;
  std::shared_ptr<Slider> slider;
};

std::string text(const Value& answer) { return answer["text"].string() ? *answer["text"].string() : "(none)"; }

TEST_F(AccessibilityTest, ControlsShowTheirRolesNamesStatesTextsValuesAndFrames) {
  const Value frame = find("frame", "Access Test");
  ASSERT_TRUE(frame["found"].boolValue()) << "no frame for the window";

  const Value button = find("push button", "Press");
  ASSERT_TRUE(button["found"].boolValue());
  for (const char* state : {"enabled", "sensitive", "showing", "visible"}) EXPECT_TRUE(hasState(button, state)) << state;
  ASSERT_TRUE(button["actions"].array());
  EXPECT_EQ(button["actions"].array()->size(), 1u);
  EXPECT_EQ(*(*button["actions"].array())[0].string(), "click");
  // Content 300 high under a 22 high title bar: the button's top is 322 - 280 = 42 from the top.
  EXPECT_EQ(extentsOf(button), (std::vector<long>{20, 42, 100, 30}));

  const Value disabled = find("push button", "Later");
  ASSERT_TRUE(disabled["found"].boolValue());
  EXPECT_FALSE(hasState(disabled, "enabled"));
  EXPECT_FALSE(hasState(disabled, "sensitive"));
  EXPECT_TRUE(hasState(disabled, "showing"));

  const Value checkBox = find("check box", "Remember");
  ASSERT_TRUE(checkBox["found"].boolValue());
  EXPECT_TRUE(hasState(checkBox, "checked"));
  EXPECT_TRUE(hasState(checkBox, "checkable"));

  const Value label = find("label", "Password:");
  ASSERT_TRUE(label["found"].boolValue());
  EXPECT_EQ(text(label), "Password:");
  EXPECT_TRUE(label["actions"].array() && label["actions"].array()->empty());

  // A field without a title of its own is named by the label on its row.
  const Value entry = find("entry", "Name:");
  ASSERT_TRUE(entry["found"].boolValue());
  EXPECT_EQ(text(entry), "hello");
  EXPECT_TRUE(hasState(entry, "editable"));
  EXPECT_TRUE(hasState(entry, "single-line"));

  const Value password = find("password text", "password");
  ASSERT_TRUE(password["found"].boolValue());
  EXPECT_TRUE(password["text"].isNone()) << "a secure field shows its text";
  EXPECT_EQ(password.toJson()->find("secret"), std::string::npos);

  const Value volume = find("slider", "master volume");
  ASSERT_TRUE(volume["found"].boolValue());
  EXPECT_DOUBLE_EQ(volume["value"].doubleValue(), 30);
  ASSERT_TRUE(volume["range"].array());
  EXPECT_DOUBLE_EQ((*volume["range"].array())[1].doubleValue(), 100);

  const Value image = find("image", "artwork");
  ASSERT_TRUE(image["found"].boolValue());
  EXPECT_EQ(image["description"].string() ? *image["description"].string() : "", "artwork");
  const Value images = atspi->askUntil(atspiRequest("find", kApp, "image", ""), [](const Value&) { return true; }, 2s);
  EXPECT_FALSE(images["found"].boolValue()) << "an image without a description is listed";
}

TEST_F(AccessibilityTest, ActionsWorkTheModelAndTheModelsChangesReachTheClient) {
  ASSERT_TRUE(find("push button", "Press")["found"].boolValue());

  // A click through the client runs the button's action once; a disabled button's runs nothing.
  EXPECT_TRUE(act("do", "push button", "Press", {"action", "click"})["done"].boolValue());
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return recorder->presses == 1; }, 20s));
  act("do", "push button", "Later", {"action", "click"});
  RunLoop::main().runFor(300ms);
  EXPECT_EQ(recorder->presses, 1);

  // The check box flips as under a click, and the client hears of its new state.
  act("do", "check box", "Remember", {"action", "click"});
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return recorder->remembers == 1; }, 20s));
  EXPECT_EQ(remember->state(), kControlStateValueOff);
  EXPECT_FALSE(hasState(atspi->askUntil(atspiRequest("find", kApp, "check box", "Remember"),
                                        [](const Value& a) { return !hasState(a, "checked"); }),
                        "checked"));

  // A value set through the client moves the slider and sends its action.
  EXPECT_TRUE(act("set", "slider", "master volume", {"value", 40})["done"].boolValue());
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return recorder->slides == 1; }, 20s));
  EXPECT_DOUBLE_EQ(slider->doubleValue(), 40);

  // Changes the program makes on its own: a new title, a disabled control, a view added and one
  // removed.
  auto added = TextField::labelWithString("Now Playing");
  added->setFrame(Rect(20, 20, 200, 20));
  onMain([&] {
    press->setTitle("Pressed");
    remember->setEnabled(false);
    window->contentView()->addSubview(added);
    later->removeFromSuperview();
  });
  EXPECT_TRUE(find("push button", "Pressed")["found"].boolValue());
  EXPECT_FALSE(atspi->askUntil(atspiRequest("find", kApp, "push button", "Press"),
                               [](const Value& a) { return !a["found"].boolValue(); })["found"].boolValue());
  EXPECT_FALSE(hasState(atspi->askUntil(atspiRequest("find", kApp, "check box", "Remember"),
                                        [](const Value& a) { return !hasState(a, "enabled"); }),
                        "enabled"));
  EXPECT_EQ(text(find("label", "Now Playing")), "Now Playing");
  EXPECT_FALSE(atspi->askUntil(atspiRequest("find", kApp, "push button", "Later"),
                               [](const Value& a) { return !a["found"].boolValue(); })["found"].boolValue());
}

TEST_F(AccessibilityTest, TypingShowsInTheFieldsTextButNeverInTheSecureFields) {
  ASSERT_TRUE(find("entry", "Name:")["found"].boolValue());
  std::string id;
  RunLoop::main().runUntil(
      [&] {
        auto found = quellora::testing::runProgram({"xdotool", "search", "--onlyvisible", "--name", "Access Test"});
        if (found && found->status == 0) id = found->output.substr(0, found->output.find('\n'));
        return !id.empty();
      },
      20s);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(display.xdotool({"windowactivate", "--sync", id}));

  // The click action focuses the field, as a click in it does, with its text selected; the keys
  // then replace it.
  act("do", "entry", "Name:", {"action", "click"});
  EXPECT_TRUE(hasState(atspi->askUntil(atspiRequest("find", kApp, "entry", "Name:"),
                                       [](const Value& a) { return hasState(a, "focused"); }),
                       "focused"));
  ASSERT_TRUE(display.xdotool({"type", "--delay", "50", "typed"}));
  EXPECT_EQ(text(atspi->askUntil(atspiRequest("find", kApp, "entry", "Name:"),
                                 [](const Value& a) { return text(a) == "typed"; })),
            "typed");

  act("do", "password text", "password", {"action", "click"});
  EXPECT_TRUE(hasState(atspi->askUntil(atspiRequest("find", kApp, "password text", "password"),
                                       [](const Value& a) { return hasState(a, "focused"); }),
                       "focused"));
  ASSERT_TRUE(display.xdotool({"type", "--delay", "50", "xyz"}));
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] { return secure->currentEditor() && secure->currentEditor()->string() == "xyz"; }, 20s));
  const Value password = find("password text", "password");
  EXPECT_TRUE(password["text"].isNone());
  EXPECT_EQ(password.toJson()->find("xyz"), std::string::npos);
}

}  // namespace
