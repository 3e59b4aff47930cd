// The device model's settings: defaults, the stored form under "Audio Devices", what survives a
// restart and a device going away, and stored entries that cannot be used.

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RouterTestSupport.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

namespace quellora {
namespace {

using foundation::Dictionary;
using foundation::Value;
using test::RecordingDevice;
using test::RecordingSubsystem;

// Runs during static initialization, so the environment is installed before main starts; nothing
// reads the variable afterwards.
[[maybe_unused]] auto* const kEnvironment = test::RouterEnvironment::install();

// Gives each test a controller with a single recording subsystem, to which the tests add devices
// that note the volumes they are given.
class AudioDeviceTest : public ::testing::Test {
 protected:
  // The order matters: the stored defaults are cleared before AudioDevice::initialize() looks at
  // them, so every test begins as a first launch. The log is drained last, which leaves only lines
  // from the test itself.
  void SetUp() override {
    test::forgetUserDefaults();
    AudioDevice::initialize();
    makeController();
    test::LogCapture::shared().take();
  }

  // The maker also keeps the subsystem in _family, where tests reach it. A second call replaces
  // both, so devices added earlier belong to the old subsystem and have to be added again.
  void makeController() {
    _controller = std::make_shared<AudioController>(std::vector<AudioController::SubsystemMaker>{
        [this](AudioController& controller) {
          _family = std::make_shared<RecordingSubsystem<AudioSubsystem>>(controller, "family", _journal);
          return _family;
        }});
  }

  // A restart of the store: the defaults are read again from the file, as at a new launch.
  void restart() {
    // The store is reset first, so that initialize() works on what was really saved and not on
    // values still held in memory.
    foundation::UserDefaults::resetStandardUserDefaults();
    AudioDevice::initialize();
    makeController();
  }

  // Shared by the subsystems made before and after a restart. Declared first, it is also destroyed
  // last of the three.
  std::shared_ptr<test::Journal> _journal = std::make_shared<test::Journal>();
  std::shared_ptr<RecordingSubsystem<AudioSubsystem>> _family;
  std::shared_ptr<AudioController> _controller;
};

TEST_F(AudioDeviceTest, AFirstLaunchStoresAnEmptyDictionaryAndDevicesStartFromTheirDefaults) {
  EXPECT_EQ(test::storedDevices(), Value(Dictionary{}));

  // Built directly instead of being added to the family, so that the values can be seen before
  // anything is stored. The device made with true starts enabled at 100, the one made with false
  // starts disabled at 50.
  RecordingDevice computer(_family, "Computer", true, nullptr);
  RecordingDevice speaker(_family, "Speaker", false, nullptr);
  EXPECT_TRUE(computer.isEnabled());
  EXPECT_EQ(computer.audioVolume(), 100.0);
  EXPECT_FALSE(speaker.isEnabled());
  EXPECT_EQ(speaker.audioVolume(), 50.0);
  // Only stored once the router applies their volumes.
  EXPECT_EQ(test::storedDevices(), Value(Dictionary{}));

  // Applying a volume writes the whole entry, the enabled flag included. The ratio of 0.5 is kept
  // on the device but is not part of what is stored.
  speaker._setAudioVolumeRatio(50.0, 0.5);
  EXPECT_EQ(test::storedDevices()["Speaker"], Value(Dictionary{{"Enabled", false}, {"Volume", 50.0f}}));
  EXPECT_EQ(speaker.volumeRatio(), 0.5);
}

TEST_F(AudioDeviceTest, AStoredEntryWinsOverTheDefaultAndSurvivesARestart) {
  foundation::UserDefaults::standardUserDefaults()->setObject(
      Value(Dictionary{{"Speaker", Value(Dictionary{{"Enabled", true}, {"Volume", 30.0f}})}}),
      AudioDevice::kAudioDevicesKey);
  restart();
  // The default passed here contradicts the stored flag, as it does again after the second
  // restart, so a device that ignored its entry would fail both times.
  auto speaker = _family->addRecordingDevice("Speaker", false);
  EXPECT_TRUE(speaker->isEnabled());
  EXPECT_EQ(speaker->audioVolume(), 30.0);

  speaker->setEnabled(false);
  speaker->setAudioVolume(70);
  restart();
  auto again = _family->addRecordingDevice("Speaker", true);
  EXPECT_FALSE(again->isEnabled());
  EXPECT_EQ(again->audioVolume(), 70.0);
}

TEST_F(AudioDeviceTest, ADisabledDeviceStoresItsVolumeAndIsGivenSilence) {
  auto speaker = _family->addRecordingDevice("Speaker", true);
  speaker->setAudioVolume(70);
  speaker->setEnabled(false);
  EXPECT_EQ(test::storedDevices()["Speaker"], Value(Dictionary{{"Enabled", false}, {"Volume", 70.0f}}));
  // Calling back() on an empty vector is undefined, so the test stops here if the device was never
  // given a volume.
  ASSERT_FALSE(speaker->adjusted.empty());
  // Disabling changes what the device is given, not its setting: it gets 0 while 70 stays stored,
  // and enabling it brings 70 back without a new setAudioVolume call.
  EXPECT_EQ(speaker->adjusted.back(), 0.0);
  speaker->setEnabled(true);
  EXPECT_EQ(speaker->adjusted.back(), 70.0);
}

TEST_F(AudioDeviceTest, UnchangedValuesDoNotRebalance) {
  auto speaker = _family->addRecordingDevice("Speaker", true);
  // Counted after the device is added, since adding it may already have applied a volume. Setting
  // equal values must add nothing, and one real change exactly one entry.
  const std::size_t applied = speaker->adjusted.size();
  speaker->setAudioVolume(speaker->audioVolume());
  speaker->setEnabled(speaker->isEnabled());
  EXPECT_EQ(speaker->adjusted.size(), applied);
  speaker->setAudioVolume(99);
  EXPECT_EQ(speaker->adjusted.size(), applied + 1);
}

TEST_F(AudioDeviceTest, VolumesOutsideTheRangeAreBroughtInAndNonNumbersRefused) {
  auto speaker = _family->addRecordingDevice("Speaker", true);
  speaker->setAudioVolume(250);
  EXPECT_EQ(speaker->audioVolume(), 100.0);
  speaker->setAudioVolume(-5);
  EXPECT_EQ(speaker->audioVolume(), 0.0);
  // NaN compares false with both limits, so a range check alone would not catch it. The value
  // stays at the 0 left by the previous call, and the log line shows that the call was refused and
  // not clamped.
  speaker->setAudioVolume(std::nan(""));
  EXPECT_EQ(speaker->audioVolume(), 0.0);
  EXPECT_EQ(test::storedDevices()["Speaker"]["Volume"], Value(0.0f));
  EXPECT_NE(test::LogCapture::shared().take().find("not a number"), std::string::npos);
}

TEST_F(AudioDeviceTest, UnusableStoredEntriesAreSkippedWithOneLineEachAndTheRestKept) {
  // Two entries are usable, Good and Partial; the other five have the wrong type or a volume out
  // of range. A stored 1.0e9 is rejected, whereas setAudioVolume(250) is brought down to 100.
  const Dictionary stored{
      {"Good", Value(Dictionary{{"Enabled", true}, {"Volume", 30.0f}})},
      {"Partial", Value(Dictionary{{"Volume", 20.0f}})},
      {"Text", Value("loud")},
      {"List", Value(foundation::Array{Value(1), Value(2)})},
      {"WordyVolume", Value(Dictionary{{"Enabled", true}, {"Volume", "loud"}})},
      {"WordyFlag", Value(Dictionary{{"Enabled", "sure"}, {"Volume", 30.0f}})},
      {"TooLoud", Value(Dictionary{{"Enabled", true}, {"Volume", 1.0e9}})},
  };
  foundation::UserDefaults::standardUserDefaults()->setObject(Value(stored), AudioDevice::kAudioDevicesKey);
  // Drained just before the restart, so that the counts below cover only the lines logged while
  // the entries are read.
  test::LogCapture::shared().take();
  restart();

  const std::string log = test::LogCapture::shared().take();
  for (const char* skipped : {"Text", "List", "WordyVolume", "WordyFlag", "TooLoud"}) {
    EXPECT_EQ(test::occurrences(log, std::string("audio device \"") + skipped + "\""), 1u) << skipped << "\n" << log;
  }
  // The total of 5 equals the number of skipped names, so Good and Partial caused no such line.
  EXPECT_EQ(test::occurrences(log, "Ignoring the stored settings"), 5u) << log;
  const Value kept = test::storedDevices();
  ASSERT_TRUE(kept.isDictionary());
  // The skipped entries are also gone from the store itself, not just left unused.
  EXPECT_EQ(kept.dictionary()->size(), 2u);
  EXPECT_EQ(kept["Good"], stored.at("Good"));

  auto good = _family->addRecordingDevice("Good", false);
  EXPECT_TRUE(good->isEnabled());
  EXPECT_EQ(good->audioVolume(), 30.0);
  // A missing flag reads as off; a skipped entry is a device seen for the first time.
  auto partial = _family->addRecordingDevice("Partial", true);
  EXPECT_FALSE(partial->isEnabled());
  EXPECT_EQ(partial->audioVolume(), 20.0);
  // With its entry dropped, the device starts from the defaults for false: disabled, at 50.
  auto tooLoud = _family->addRecordingDevice("TooLoud", false);
  EXPECT_FALSE(tooLoud->isEnabled());
  EXPECT_EQ(tooLoud->audioVolume(), 50.0);
}

TEST_F(AudioDeviceTest, ARemovedDeviceFoundAgainGetsItsValuesBack) {
  auto speaker = _family->addRecordingDevice("Speaker", false);
  speaker->setEnabled(true);
  speaker->setAudioVolume(35);
  _family->removeAudioDevice(speaker);
  // The removal finishes on the main run loop, so the loop is run until the identifier is empty,
  // for at most ten seconds. Storing before that point could still change the entry.
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return speaker->deviceIdentifier().empty(); },
                                                   std::chrono::seconds(10)));
  // Gone devices store nothing; their entries stay.
  speaker->storeValueForKey(Value(false), AudioDevice::kEnabledKey);
  EXPECT_EQ(test::storedDevices()["Speaker"], Value(Dictionary{{"Enabled", true}, {"Volume", 35.0f}}));

  // The defaults would be disabled at 50, so enabled at 35 can only come from the entry that was
  // kept.
  auto found = _family->addRecordingDevice("Speaker", false);
  EXPECT_TRUE(found->isEnabled());
  EXPECT_EQ(found->audioVolume(), 35.0);
}

// The subsystem hands the removal an element of its own list, as it does for a lost speaker: the
// device removed is the one announced and cleared, whatever came after it in the list.
TEST_F(AudioDeviceTest, RemovingAListedDeviceAnnouncesAndClearsThatDeviceOnly) {
  struct Case {
    std::size_t removed;
    const char* gone;
    std::vector<std::string> kept;
  };
  const Case cases[] = {{1, "Kitchen", {"Den", "Study"}}, {2, "Study", {"Den", "Kitchen"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gone);
    makeController();
    std::vector<std::shared_ptr<RecordingDevice>> devices;
    for (const char* identifier : {"Den", "Kitchen", "Study"}) {
      devices.push_back(_family->addRecordingDevice(identifier));
    }
    std::vector<std::string> announced;
    const auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        kAudioControllerDidRemoveDeviceNotification, nullptr, [&](const foundation::Notification& n) {
          announced.push_back(static_cast<AudioDevice*>(n.object.get())->deviceIdentifier());
        });
    _family->removeAudioDevice(_family->audioDevices()[c.removed]);
    const bool cleared = foundation::RunLoop::main().runUntil(
        [&] { return devices[c.removed]->deviceIdentifier().empty(); }, std::chrono::seconds(10));
    foundation::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(announced, std::vector<std::string>{c.gone});
    EXPECT_EQ(devices[c.removed]->deviceName(), "");
    std::vector<std::string> listed;
    for (const auto& device : _family->audioDevices()) {
      listed.push_back(device->deviceIdentifier());
      EXPECT_EQ(device->deviceName(), "Device " + device->deviceIdentifier());
    }
    EXPECT_EQ(listed, c.kept);
  }
}

// The volume is the setting, 100, and not the silence a disabled device is given, so a reader of
// the dictionary must look at "enabled" as well.
TEST_F(AudioDeviceTest, TheSerializationOfADisabledComputerOutput) {
  auto computer = _family->addRecordingDevice("Computer", true);
  computer->setLocalDevice(true);
  computer->setEnabled(false);
  const Dictionary expected{{"name", Value("Device Computer")},
                            {"identifier", Value("Computer")},
                            {"local", Value(true)},
                            {"enabled", Value(false)},
                            {"volume", Value(100.0f)}};
  EXPECT_EQ(computer->serializationDictionary(), expected);
  // The types are checked separately, so that the volume stays a real number and the flag a
  // boolean however values of different types compare.
  EXPECT_EQ(computer->serializationDictionary().at("volume").type(), Value::Type::Real);
  EXPECT_EQ(computer->serializationDictionary().at("local").type(), Value::Type::Boolean);
}

// The tests read the log back through one capture; logging more than a pipe holds between two
// reads neither waits nor loses a line.
TEST(LogCaptureTest, AFullLogBetweenTwoReadsNeitherWaitsNorLosesALine) {
  using namespace std::chrono_literals;
  constexpr int kLines = 2000;  // about 200 KB with the standard prefix
  test::LogCapture::shared().take();
  auto logging = std::async(std::launch::async, [] {
    for (int i = 0; i < kLines; ++i) foundation::SystemLog::log(7, "a filler line for the capture, " + std::to_string(i));
  });
  const bool finishedAlone = logging.wait_for(20s) == std::future_status::ready;
  std::string log;
  while (logging.wait_for(10ms) != std::future_status::ready) log += test::LogCapture::shared().take();
  log += test::LogCapture::shared().take();
  EXPECT_TRUE(finishedAlone) << "a log call waited for the capture to be read";
  EXPECT_EQ(test::occurrences(log, "a filler line for the capture, "), static_cast<std::size_t>(kLines));
  EXPECT_NE(log.find("a filler line for the capture, " + std::to_string(kLines - 1) + "\n"), std::string::npos);
}

}  // namespace
}  // namespace quellora
