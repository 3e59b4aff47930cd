/*
 * Loads interface files from JSON text and checks the bindings between their controls and the user
 * defaults in both directions: a click changes the setting, and a write to the setting changes the
 * control. The fixture gives each test an empty settings folder through XDG_CONFIG_HOME and
 * registers the starting values there. Controls reach the test through the outlets of an owner
 * object, which also keeps them alive. Faulty bindings must make loading fail with a message that
 * fits.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "AppKitTestSupport.h"
#include "appkit/Button.h"
#include "appkit/DefaultsBinding.h"
#include "appkit/InterfaceFile.h"
#include "appkit/NibConnectable.h"
#include "appkit/Slider.h"
#include "appkit/TextField.h"
#include "foundation/UserDefaults.h"

namespace appkit {
namespace {

// Takes the outlets named in kPane; the names here and there must agree. A name it does not know
// is answered with false.
class PaneOwner : public Responder, public NibConnectable {
 public:
  std::shared_ptr<Button> checkbox;
  std::shared_ptr<TextField> restartLabel;
  std::shared_ptr<Slider> slider;
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override {
    if (name == "showInMenuBarButton") return assignOutlet<Button>(checkbox, value);
    if (name == "requiresRestartLabel") return assignOutlet<TextField>(restartLabel, value);
    if (name == "slider") return assignOutlet<Slider>(slider, value);
    return false;
  }
};

class BindingTest : public testing::AppKitTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/appkit-bindings-XXXXXX";
    _home = mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", _home.c_str(), 1);
    // The variable has to be set before the shared defaults are made anew, or they would be opened
    // for the previous folder.
    foundation::UserDefaults::resetStandardUserDefaults();
    _defaults = foundation::UserDefaults::standardUserDefaults();
    _defaults->registerDefaults({{"Show Status Item", true}, {"Volume", 40}});
  }
  void TearDown() override {
    // Windows are closed while the temporary settings still exist. The shared defaults are then
    // dropped, so that the next user gets a new object and not one tied to the deleted folder.
    testing::AppKitTest::TearDown();
    foundation::UserDefaults::resetStandardUserDefaults();
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(_home);
  }
  std::filesystem::path _home;
  std::shared_ptr<foundation::UserDefaults> _defaults;
};

// A key path is "values." followed by the defaults key, spaces included. "Hide Dock Icon" has no
// registered value, so it reads as false and the label bound to it through "hidden" starts out
// visible.
const char* const kPane = R"({
  "objects": [{"class": "NSView", "frame": [0, 0, 300, 100], "subviews": [
    {"class": "NSButton", "id": "check", "buttonType": "switch", "title": "Show in menu bar"},
    {"class": "NSTextField", "id": "restart", "label": true, "stringValue": "Requires restart"},
    {"class": "NSSlider", "id": "slider", "minValue": 0, "maxValue": 100, "frame": [0, 40, 112, 20]}]}],
  "connections": [
    {"outlet": "showInMenuBarButton", "source": "$owner", "destination": "check"},
    {"outlet": "requiresRestartLabel", "source": "$owner", "destination": "restart"},
    {"outlet": "slider", "source": "$owner", "destination": "slider"},
    {"binding": "value", "source": "check", "keyPath": "values.Show Status Item"},
    {"binding": "hidden", "source": "restart", "keyPath": "values.Hide Dock Icon"},
    {"binding": "value", "source": "slider", "keyPath": "values.Volume"}]})";

TEST_F(BindingTest, ControlsFollowTheirDefaultsAndWriteUserChangesBack) {
  std::string error;
  auto owner = std::make_shared<PaneOwner>();
  ASSERT_TRUE(InterfaceFile::fromJson(kPane, "GeneralPreferences.json")->instantiateWithOwner(owner, &error)) << error;
  EXPECT_EQ(owner->checkbox->state(), kControlStateValueOn);  // the registered default
  EXPECT_FALSE(owner->restartLabel->isHidden());  // "Hide Dock Icon" is not set
  EXPECT_EQ(owner->slider->integerValue(), 40);

  // The user unticks the box: the setting follows.
  owner->checkbox->performClick(nullptr);
  EXPECT_FALSE(_defaults->boolForKey("Show Status Item"));
  // Any other writer: the controls follow.
  _defaults->setBool(true, "Show Status Item");
  EXPECT_EQ(owner->checkbox->state(), kControlStateValueOn);
  _defaults->setBool(true, "Hide Dock Icon");
  EXPECT_TRUE(owner->restartLabel->isHidden());
  _defaults->setInteger(75, "Volume");
  EXPECT_EQ(owner->slider->integerValue(), 75);

  // Once the controls are gone, writes reach no one.
  owner.reset();
  _defaults->setBool(false, "Show Status Item");
  EXPECT_FALSE(_defaults->boolForKey("Show Status Item"));
}

TEST_F(BindingTest, UnknownBindingsAreRefusedAtLoad) {
  struct Case {
    const char* connection;
    const char* message;
  };
  // One fault each: a key path without the "values." prefix, a binding name the button does not
  // have, and a value binding on a plain view.
  const Case cases[] = {
      {R"({"binding": "value", "source": "label", "keyPath": "Show Status Item"})", "needs a key path"},
      {R"({"binding": "colour", "source": "check", "keyPath": "values.Show Status Item"})", "has no binding \"colour\""},
      {R"({"binding": "value", "source": "box", "keyPath": "values.Show Status Item"})", "has no binding \"value\""},
  };
  for (const Case& c : cases) {
    const std::string json = std::string(R"({"objects": [{"class": "NSButton", "id": "check"}, {"class": "NSTextField", "id": "label"},
                                                        {"class": "NSView", "id": "box"}], "connections": [)") +
                             c.connection + "]}";
    std::string error;
    auto owner = std::make_shared<PaneOwner>();
    EXPECT_FALSE(InterfaceFile::fromJson(json, "Pane.json")->instantiateWithOwner(owner, &error));
    // Only part of the message is compared, so the text around it may change freely.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace appkit
