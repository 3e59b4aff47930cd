// The speaker section: the master item, device items only while two or more devices are known,
// in their order; the views following the router's volumes and passing the user's changes on;
// the AirPlay button's visibility, state and pop-up.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "MenusTestSupport.h"
#include "appkit/Application.h"
#include "appkit/InterfaceFile.h"
#include "audio/AudioController.h"
#include "ui/AirPlayButtonView.h"
#include "ui/AudioDeviceMenuController.h"
#include "ui/AudioDeviceViewController.h"
#include "ui/MasterVolumeSliderView.h"

namespace quellora {
namespace {

using testing::Rows;
using testing::rows;

// The defaults describe a disabled speaker, so {"Kitchen"} alone is enough for one; the computer's
// output has to set local.
struct Arrival {
  std::string name;
  bool local = false;
  bool enabled = false;
};

class SpeakerMenuTest : public testing::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    _router = AudioController::sharedController();
    // The controller is shared by all tests in the process, so a device left behind by another
    // test would change the rows expected here.
    ASSERT_TRUE(_router->deviceArray().empty());
  }
  // Devices are removed before the queue is drained, so that their notifications are delivered now
  // and not during the next test. The menu responder is cleared because a test may install one
  // that captures its local variables by reference.
  void TearDown() override {
    for (const auto& device : _added) {
      if (auto subsystem = device->audioSubsystem()) subsystem->removeAudioDevice(device);
    }
    drainMainQueue();
    appkit::Application::sharedApplication()->setMenuResponder(nullptr);
    MenuTest::TearDown();
  }

  // A device of the computer's family or of the speakers', with a name of its own and an
  // identifier no earlier test used; its notification is still queued.
  std::shared_ptr<AudioDevice> add(const Arrival& arrival) {
    // The counter runs on across tests, so two devices named Kitchen still get different
    // identifiers, such as Kitchen-2 and Kitchen-5.
    static int made = 0;
    // Subsystem 0 holds the computer's own outputs and subsystem 1 the speakers, so the order of
    // the router's list matters here.
    const auto& family = _router->audioSubsystems()[arrival.local ? 0 : 1];
    auto device = std::make_shared<AudioDevice>(family, arrival.name, arrival.name + "-" + std::to_string(++made), arrival.local);
    device->setLocalDevice(arrival.local);
    // The state is set before the device joins its subsystem, so observers meet it already in its
    // final state.
    if (device->isEnabled() != arrival.enabled) device->setEnabled(arrival.enabled);
    family->addAudioDevice(device);
    _added.push_back(device);
    return device;
  }
  // Unlike add, this drains the queue itself, so menus are up to date when it returns.
  void remove(const std::shared_ptr<AudioDevice>& device) {
    device->audioSubsystem()->removeAudioDevice(device);
    std::erase(_added, device);
    drainMainQueue();
  }
  // Items that represent something else, such as the master item, fail the cast and are skipped.
  // The first match by name wins, so a test using this needs distinct device names; without a
  // match the result is null.
  std::shared_ptr<AudioDeviceViewController> deviceController(const appkit::Menu& menu, const std::string& name) {
    for (const auto& item : menu.items()) {
      auto controller = std::dynamic_pointer_cast<AudioDeviceViewController>(item->representedObject());
      if (controller && controller->audioDevice()->deviceName() == name) return controller;
    }
    return nullptr;
  }

  std::shared_ptr<AudioController> _router;
  // Devices still registered with the router, which TearDown has to take out again.
  std::vector<std::shared_ptr<AudioDevice>> _added;
};

const Arrival kComputer{"Computer", true, true};

TEST_F(SpeakerMenuTest, WithOnlyTheComputersOutputTheSectionIsTheMasterItemAlone) {
  add(kComputer);
  drainMainQueue();
  auto menu = std::make_shared<appkit::Menu>();
  // The section is held by a shared pointer because shared_from_this, used below to compare the
  // menu's delegate, needs a shared owner.
  auto sectionHolder = std::make_shared<AudioDeviceMenuController>();
  auto& section = *sectionHolder;
  section.attachToMenu(menu);
  EXPECT_EQ(rows(*menu), (Rows{"[view]"}));
  const auto master = menu->itemAtIndex(0);
  EXPECT_EQ(master->title(), "");
  EXPECT_EQ(master->view()->frame().size, (appkit::Size{128, 26}));
  EXPECT_EQ(master->view()->autoresizingMask(), appkit::kViewWidthSizable | appkit::kViewHeightSizable);
  EXPECT_EQ(master->view()->subviews().front(), section.masterVolumeSlider());
  EXPECT_EQ(menu->delegate(), section.shared_from_this());
}

TEST_F(SpeakerMenuTest, DeviceItemsComeInTheirOrderWhateverOrderTheDevicesArriveIn) {
  // The computer comes first and the speakers follow by name. The comparison is case-sensitive:
  // "Zed" stands before "alpha" because capitals sort before small letters. In the last two cases
  // speakers arrive before the computer, so its item has to end up above theirs.
  const std::vector<std::tuple<std::vector<Arrival>, Rows>> cases = {
      {{kComputer, {"Kitchen"}}, {"[device Computer]", "[device Kitchen]"}},
      {{kComputer, {"Kitchen"}, {"Bedroom"}}, {"[device Computer]", "[device Bedroom]", "[device Kitchen]"}},
      {{{"Kitchen"}, kComputer, {"Bedroom"}}, {"[device Computer]", "[device Bedroom]", "[device Kitchen]"}},
      {{{"alpha"}, {"Zed"}, kComputer}, {"[device Computer]", "[device Zed]", "[device alpha]"}},
  };
  for (const auto& [arrivals, expected] : cases) {
    // Arriving after the attach, one notification at a time.
    auto menu = std::make_shared<appkit::Menu>();
    // The menu already has two items, which shows that the section goes after them and that its
    // insert positions allow for them.
    menu->addItemWithTitle("Nothing Playing", "", "");
    menu->addItem(appkit::MenuItem::separatorItem());
    auto sectionHolder = std::make_shared<AudioDeviceMenuController>();
  auto& section = *sectionHolder;
    section.attachToMenu(menu);
    for (const auto& arrival : arrivals) {
      add(arrival);
      drainMainQueue();
    }
    Rows withSection = {"Nothing Playing", "-", "[view]"};
    withSection.insert(withSection.end(), expected.begin(), expected.end());
    EXPECT_EQ(rows(*menu), withSection);

    // Present before the attach: the router's order.
    auto later = std::make_shared<appkit::Menu>();
    auto otherHolder = std::make_shared<AudioDeviceMenuController>();
  auto& other = *otherHolder;
    other.attachToMenu(later);
    Rows alone = {"[view]"};
    alone.insert(alone.end(), expected.begin(), expected.end());
    EXPECT_EQ(rows(*later), alone);

    // Iterates over a copy because remove erases from _added. Afterwards the router is empty again
    // for the next case.
    for (auto device : std::vector(_added)) remove(device);
  }
}

TEST_F(SpeakerMenuTest, DownToOneDeviceLeavesTheMasterItemAlone) {
  add(kComputer);
  const auto kitchen = add({"Kitchen"});
  const auto bedroom = add({"Bedroom"});
  drainMainQueue();
  auto menu = std::make_shared<appkit::Menu>();
  auto sectionHolder = std::make_shared<AudioDeviceMenuController>();
  auto& section = *sectionHolder;
  section.attachToMenu(menu);
  // Two devices remain, so only the Kitchen item goes. Removing Bedroom then leaves one, and the
  // Computer item must disappear with it although that device is still there.
  remove(kitchen);
  EXPECT_EQ(rows(*menu), (Rows{"[view]", "[device Computer]", "[device Bedroom]"}));
  remove(bedroom);
  EXPECT_EQ(rows(*menu), (Rows{"[view]"}));
  // Back at two devices, the section must bring back the Computer item as well as add the new one.
  add({"Porch"});
  drainMainQueue();
  EXPECT_EQ(rows(*menu), (Rows{"[view]", "[device Computer]", "[device Porch]"}));
}

TEST_F(SpeakerMenuTest, ReattachingStartsAfreshAndOnlyALateNotificationIsADuplicate) {
  add(kComputer);
  drainMainQueue();
  auto menu = std::make_shared<appkit::Menu>();
  auto sectionHolder = std::make_shared<AudioDeviceMenuController>();
  auto& section = *sectionHolder;
  section.attachToMenu(menu);
  // The menu is emptied by hand before the same section is attached again, so the rows checked
  // later come from the second attach alone.
  menu->removeAllItems();
  section.attachToMenu(menu);
  // The count is taken first because the log may already hold such lines. If the second attach had
  // added an observer beside the first, Kitchen would arrive twice and raise it.
  const long before = logLinesWith("received duplicate audio device \"Kitchen\"");
  add({"Kitchen"});
  drainMainQueue();
  EXPECT_EQ(logLinesWith("received duplicate audio device \"Kitchen\""), before) << "observed once";
  EXPECT_EQ(rows(*menu), (Rows{"[view]", "[device Computer]", "[device Kitchen]"}));

  // Added just before an attach: the attach lists it, and its notification comes after.
  add({"Attic"});
  menu->removeAllItems();
  section.attachToMenu(menu);
  drainMainQueue();
  EXPECT_EQ(logLinesWith("Status item menu received duplicate audio device \"Attic\""), 1);
  EXPECT_EQ(rows(*menu), (Rows{"[view]", "[device Computer]", "[device Attic]", "[device Kitchen]"}));
}

TEST_F(SpeakerMenuTest, ADeviceViewShowsTheDeviceWhenItLoadsAndFollowsTheRouter) {
  add(kComputer);
  const auto kitchen = add({"Kitchen", false, true});
  // The slider shows whole numbers with the fraction cut off, not rounded: 37.9 reads 37, and
  // 12.99 further down reads 12.
  kitchen->setAudioVolume(37.9);
  drainMainQueue();
  auto controller = AudioDeviceViewController::create(kitchen);
  // The view is asked for before the checkbox and slider are read, and a failed load stops the
  // test here with its reason.
  ASSERT_NE(controller->view(), nullptr) << controller->loadError();
  EXPECT_EQ(controller->checkbox()->title(), "Kitchen");
  EXPECT_EQ(controller->checkbox()->state(), appkit::kControlStateValueOn);
  EXPECT_EQ(controller->slider()->integerValue(), 37);
  EXPECT_EQ(controller->slider()->maxValue(), 100);

  // Nothing is drained between the change and the check, so the view has to follow device changes
  // at once, not through the main queue.
  kitchen->setEnabled(false);
  EXPECT_EQ(controller->checkbox()->state(), appkit::kControlStateValueOff);
  kitchen->setAudioVolume(12.99);
  EXPECT_EQ(controller->slider()->integerValue(), 12);

  // The user's changes reach the device.
  controller->checkbox()->performClick(nullptr);
  EXPECT_TRUE(kitchen->isEnabled());
  controller->slider()->setDoubleValue(64);
  // The action is sent explicitly to act as the user's drag; the test does not count on
  // setDoubleValue alone to tell the target.
  controller->slider()->sendAction(controller->slider()->action(), controller->slider()->target());
  EXPECT_EQ(kitchen->audioVolume(), 64);
}

TEST_F(SpeakerMenuTest, TheMasterSliderSetsTheMasterVolumeAndTheDeviceSlidersFollow) {
  const auto computer = add(kComputer);
  const auto kitchen = add({"Kitchen", false, true});
  // The loudest device is at 100, and the master slider is expected to read that same value below.
  computer->setAudioVolume(100);
  kitchen->setAudioVolume(50);
  drainMainQueue();
  auto menu = std::make_shared<appkit::Menu>();
  auto sectionHolder = std::make_shared<AudioDeviceMenuController>();
  auto& section = *sectionHolder;
  section.attachToMenu(menu);
  // A second master view outside the menu, to show that a change made in one slider reaches the
  // others through the router.
  auto otherMaster = MasterVolumeSliderView::create({0, 0, 100, 20});
  EXPECT_EQ(section.masterVolumeSlider()->slider()->integerValue(), 100);
  EXPECT_EQ(section.masterVolumeSlider()->slider()->accessibilityDescription(), "master volume");

  const auto slider = section.masterVolumeSlider()->slider();
  slider->setIntegerValue(40);
  slider->sendAction(slider->action(), slider->target());
  // Lowering the master from 100 to 40 scales each device by 0.4, so the computer goes from 100 to
  // 40 and Kitchen from 50 to 20, keeping their balance.
  EXPECT_EQ(_router->masterVolume(), 40u);
  EXPECT_DOUBLE_EQ(computer->audioVolume(), 40);
  EXPECT_DOUBLE_EQ(kitchen->audioVolume(), 20);
  EXPECT_EQ(deviceController(*menu, "Computer")->slider()->integerValue(), 40);
  EXPECT_EQ(deviceController(*menu, "Kitchen")->slider()->integerValue(), 20);
  EXPECT_EQ(otherMaster->slider()->integerValue(), 40);

  // The router's rebalance comes back to the master slider too.
  deviceController(*menu, "Kitchen")->slider()->setDoubleValue(90);
  const auto kitchenSlider = deviceController(*menu, "Kitchen")->slider();
  kitchenSlider->sendAction(kitchenSlider->action(), kitchenSlider->target());
  EXPECT_EQ(_router->masterVolume(), 90u);
  EXPECT_EQ(slider->integerValue(), 90);
}

TEST_F(SpeakerMenuTest, TheMasterSliderSitsBetweenItsImagesInsetFromTheItemsEdges) {
  add(kComputer);
  drainMainQueue();
  auto menu = std::make_shared<appkit::Menu>();
  auto sectionHolder = std::make_shared<AudioDeviceMenuController>();
  auto& section = *sectionHolder;
  section.attachToMenu(menu);
  const auto container = menu->itemAtIndex(0)->view();
  // Layout is forced because no window does it here, and the frames below are read straight after.
  container->layoutSubtreeIfNeeded();
  const auto master = section.masterVolumeSlider();
  // The item is 128 wide and the master view 84, which leaves 22 on each side. Inside it the
  // slider runs from 18 to 66, again with 18 on both sides.
  EXPECT_EQ(master->frame(), (appkit::Rect{22, 0, 84, 26}));
  EXPECT_EQ(master->slider()->frame(), (appkit::Rect{18, 0, 48, 26}));
  std::vector<appkit::Rect> images;
  for (const auto& subview : master->subviews()) {
    // The slider is a subview too and is passed over by the cast, leaving the pictures in subview
    // order.
    if (auto image = std::dynamic_pointer_cast<appkit::ImageView>(subview)) {
      EXPECT_NE(image->image(), nullptr) << "the volume pictures ship in the bundle";
      images.push_back(image->frame());
    }
  }
  // Each picture is 12 square and centred in the height of 26, hence y 7. The left one ends at 12
  // and the right one starts at 72, so both stand 6 away from the slider.
  EXPECT_EQ(images, (std::vector<appkit::Rect>{{0, 7, 12, 12}, {72, 7, 12, 12}}));
}

constexpr const char* kButtonFile = R"({
  "objects": [{"class": "NSView", "id": "bar", "frame": [0, 0, 200, 20], "subviews": [
    {"class": "AirPlayButtonView", "id": "airplay", "frame": [0, 0, 200, 20], "image": "AirPlay",
     "cellClass": "NSButtonCell"}]}],
  "connections": [{"outlet": "button", "source": "$owner", "destination": "airplay"}]
})";

class ButtonOwner : public foundation::Object, public appkit::NibConnectable {
 public:
  // Accepts the one outlet named in the file's connections; any other name is refused with false.
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override {
    if (name != "button") return false;
    return assignOutlet<AirPlayButtonView>(button, value);
  }
  std::shared_ptr<AirPlayButtonView> button;
};

std::shared_ptr<AirPlayButtonView> loadButton() {
  AirPlayButtonView::registerClass();
  std::string error;
  auto file = appkit::InterfaceFile::fromJson(kButtonFile, "AirPlayButton.json", &error);
  auto owner = std::make_shared<ButtonOwner>();
  // EXPECT is used because ASSERT cannot return from a function that yields a value. After a
  // failed load the button may be null, so callers check it themselves.
  EXPECT_TRUE(file && file->instantiateWithOwner(owner, &error)) << error;
  return owner->button;
}

TEST_F(SpeakerMenuTest, TheAirPlayButtonShowsWhileSpeakersExistAndIsOnWhileOneIsEnabled) {
  add(kComputer);
  drainMainQueue();
  const auto button = loadButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->cell()->accessibilityDescription(), "airplay");
  ASSERT_NE(button->image(), nullptr);
  EXPECT_TRUE(button->image()->isTemplate());
  EXPECT_TRUE(button->isHidden());

  // The queue is not drained after this add, so the button has to appear without waiting for the
  // queued notification.
  const auto kitchen = add({"Kitchen", false, false});
  EXPECT_FALSE(button->isHidden());
  EXPECT_EQ(button->state(), appkit::kControlStateValueOff);
  kitchen->setEnabled(true);
  EXPECT_EQ(button->state(), appkit::kControlStateValueOn);
  kitchen->setEnabled(false);
  EXPECT_EQ(button->state(), appkit::kControlStateValueOff);
  // Enabled again before the removal, so that the off state at the end is caused by the speaker
  // leaving.
  kitchen->setEnabled(true);
  remove(kitchen);
  EXPECT_TRUE(button->isHidden());
  EXPECT_EQ(button->state(), appkit::kControlStateValueOff);
}

TEST_F(SpeakerMenuTest, ClickingTheAirPlayButtonPopsTheSectionUpFlushWithItsRightEdge) {
  add(kComputer);
  add({"Kitchen", false, true});
  drainMainQueue();
  const auto button = loadButton();
  ASSERT_NE(button, nullptr);
  ASSERT_FALSE(button->isHidden());
  ASSERT_EQ(button->state(), appkit::kControlStateValueOn);
  Rows shown;
  std::shared_ptr<appkit::Menu> popped;
  // The responder stands in for the user while the menu is up, and returning null means that no
  // item was chosen. The rows are read inside it, while the menu is showing, and popped keeps the
  // menu alive for the checks after the click.
  appkit::Application::sharedApplication()->setMenuResponder([&](appkit::Menu& menu) -> std::shared_ptr<appkit::MenuItem> {
    shown = rows(menu);
    popped = std::static_pointer_cast<appkit::Menu>(menu.shared_from_this());
    EXPECT_EQ(button->airPlayDevicesMenu().get(), &menu);
    return nullptr;
  });
  button->performClick(nullptr);
  EXPECT_EQ(shown, (Rows{"[view]", "[device Computer]", "[device Kitchen]"}));
  ASSERT_NE(popped, nullptr);
  // The button is 200 wide and the menu 128, so starting at 72 makes their right edges meet.
  EXPECT_EQ(popped->lastPopUpLocation(), (appkit::Point{72, 0}));
  // The button holds its menu only while it is up: the responder saw it there, and after the click
  // it is gone.
  EXPECT_EQ(button->airPlayDevicesMenu(), nullptr);
  EXPECT_EQ(button->state(), appkit::kControlStateValueOff) << "inverted by the click";
}

}  // namespace
}  // namespace quellora
