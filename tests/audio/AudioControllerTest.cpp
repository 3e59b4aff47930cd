// The router: volumes and their rebalancing, the device list, the stream orders, the latency, the
// receiver's announcements and the notifications with the threads they arrive on.

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RouterTestSupport.h"
#include "audio/AudioReceiver.h"
#include "audio/LocalAudioSubsystem.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using test::Journal;
using test::RecordingSubsystem;

[[maybe_unused]] auto* const kEnvironment = test::RouterEnvironment::install();

// Every notification of the router, with the thread it came on.
class NotificationLog {
 public:
  struct Entry {
    std::string name;
    const void* object;
    std::thread::id thread;
  };
  NotificationLog() {
    for (const char* name :
         {kAudioControllerDidAddDeviceNotification, kAudioControllerDidRemoveDeviceNotification,
          kAudioControllerVolumesDidChangeNotification, kAudioControllerDidStartNotification,
          kAudioControllerDidStopNotification}) {
      _tokens.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
          name, nullptr, [this](const foundation::Notification& notification) {
            std::lock_guard lock(_mutex);
            _entries.push_back({notification.name, notification.object.get(), std::this_thread::get_id()});
          }));
    }
  }
  ~NotificationLog() {
    for (auto token : _tokens) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  }
  std::vector<Entry> named(const std::string& name) {
    std::lock_guard lock(_mutex);
    std::vector<Entry> found;
    for (const auto& entry : _entries) {
      if (entry.name == name) found.push_back(entry);
    }
    return found;
  }
  void clear() {
    std::lock_guard lock(_mutex);
    _entries.clear();
  }

 private:
  std::mutex _mutex;
  std::vector<Entry> _entries;
  std::vector<foundation::ObserverToken> _tokens;
};

// Runs the main queue until what was queued so far has run.
void drainMainQueue() {
  bool done = false;
  foundation::DispatchQueue::main().async([&] { done = true; });
  foundation::RunLoop::main().runUntil([&] { return done; }, 10s);
}

class AudioControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::forgetUserDefaults();
    AudioDevice::initialize();
    drainMainQueue();
  }
  void TearDown() override { drainMainQueue(); }

  // Two recording families, the first of them the computer's.
  void makeRecordingController() {
    _controller = std::make_shared<AudioController>(std::vector<AudioController::SubsystemMaker>{
        [this](AudioController& controller) {
          _local = std::make_shared<RecordingSubsystem<LocalAudioSubsystem>>(controller, "local", _journal);
          return _local;
        },
        [this](AudioController& controller) {
          _remote = std::make_shared<RecordingSubsystem<AudioSubsystem>>(controller, "remote", _journal);
          return _remote;
        }});
  }

  std::shared_ptr<Journal> _journal = std::make_shared<Journal>();
  std::shared_ptr<RecordingSubsystem<LocalAudioSubsystem>> _local;
  std::shared_ptr<RecordingSubsystem<AudioSubsystem>> _remote;
  std::shared_ptr<AudioController> _controller;
};

TEST_F(AudioControllerTest, VolumesFollowTheLoudestDeviceAndTheMasterKeepsTheRatios) {
  foundation::UserDefaults::standardUserDefaults()->setObject(
      foundation::Value(foundation::Dictionary{{"Speaker", foundation::Value(foundation::Dictionary{
                                                               {"Enabled", true}, {"Volume", 40.0f}})}}),
      AudioDevice::kAudioDevicesKey);
  foundation::UserDefaults::resetStandardUserDefaults();
  AudioDevice::initialize();
  makeRecordingController();
  auto computer = _local->addRecordingDevice("Computer", true);
  auto speaker = _remote->addRecordingDevice("Speaker");

  struct Step {
    const char* what;
    std::function<void()> change;
    std::uint64_t master;
    double computerVolume, computerRatio, speakerVolume, speakerRatio;
  };
  const Step steps[] = {
      {"speaker found at 40", [] {}, 100, 100, 1, 40, 0.4},
      {"master to 50", [&] { _controller->setMasterVolume(50); }, 50, 50, 1, 20, 0.4},
      {"computer to 30", [&] { computer->setAudioVolume(30); }, 30, 30, 1, 20, 20.0 / 30},
      {"master to 60", [&] { _controller->setMasterVolume(60); }, 60, 60, 1, 40, 20.0 / 30},
      {"master beyond 100", [&] { _controller->setMasterVolume(250); }, 100, 100, 1, 100 * 20.0 / 30, 20.0 / 30},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(_controller->masterVolume(), step.master) << step.what;
    EXPECT_NEAR(computer->audioVolume(), step.computerVolume, 1e-9) << step.what;
    EXPECT_NEAR(computer->volumeRatio(), step.computerRatio, 1e-9) << step.what;
    EXPECT_NEAR(speaker->audioVolume(), step.speakerVolume, 1e-9) << step.what;
    EXPECT_NEAR(speaker->volumeRatio(), step.speakerRatio, 1e-4) << step.what;
    // Applied as well as stored.
    EXPECT_NEAR(speaker->adjusted.back(), step.speakerVolume, 1e-9) << step.what;
    EXPECT_NEAR(test::storedDevices()["Speaker"]["Volume"].doubleValue(), step.speakerVolume, 1e-4) << step.what;
  }
}

TEST_F(AudioControllerTest, SilentDevicesAllGetRatioOneAndFollowARaisedMaster) {
  makeRecordingController();
  auto computer = _local->addRecordingDevice("Computer", true);
  auto speaker = _remote->addRecordingDevice("Speaker");
  speaker->setAudioVolume(0);
  computer->setAudioVolume(0);
  EXPECT_EQ(_controller->masterVolume(), 0u);
  for (const auto& device : _controller->deviceArray()) {
    EXPECT_EQ(device->volumeRatio(), 1.0) << device->deviceIdentifier();
    EXPECT_EQ(test::storedDevices()[device->deviceIdentifier()]["Volume"], foundation::Value(0.0f));
  }
  _controller->setMasterVolume(50);
  EXPECT_EQ(computer->audioVolume(), 50.0);
  EXPECT_EQ(speaker->audioVolume(), 50.0);
}

TEST_F(AudioControllerTest, TheMasterSetToItsValueAppliesAndPostsNothing) {
  makeRecordingController();
  auto computer = _local->addRecordingDevice("Computer", true);
  NotificationLog log;
  const std::size_t applied = computer->adjusted.size();
  _controller->setMasterVolume(_controller->masterVolume());
  EXPECT_EQ(computer->adjusted.size(), applied);
  EXPECT_TRUE(log.named(kAudioControllerVolumesDidChangeNotification).empty());
}

TEST_F(AudioControllerTest, NotificationsArriveOnTheThreadsTheRouterPromises) {
  makeRecordingController();
  NotificationLog log;
  const auto mainThread = std::this_thread::get_id();

  auto computer = _local->addRecordingDevice("Computer", true);
  // Volumes at once, the new device only later, from the main queue.
  ASSERT_EQ(log.named(kAudioControllerVolumesDidChangeNotification).size(), 1u);
  EXPECT_EQ(log.named(kAudioControllerVolumesDidChangeNotification)[0].object, _controller.get());
  EXPECT_TRUE(log.named(kAudioControllerDidAddDeviceNotification).empty());
  drainMainQueue();
  ASSERT_EQ(log.named(kAudioControllerDidAddDeviceNotification).size(), 1u);
  EXPECT_EQ(log.named(kAudioControllerDidAddDeviceNotification)[0].object, computer.get());
  EXPECT_EQ(log.named(kAudioControllerDidAddDeviceNotification)[0].thread, mainThread);

  // Volume changes are told on the thread that made them.
  log.clear();
  std::thread::id changer;
  std::thread([&] {
    changer = std::this_thread::get_id();
    _controller->setMasterVolume(40);
  }).join();
  ASSERT_EQ(log.named(kAudioControllerVolumesDidChangeNotification).size(), 1u);
  EXPECT_EQ(log.named(kAudioControllerVolumesDidChangeNotification)[0].thread, changer);

  _controller->startPlaying();
  _controller->stopPlaying();
  EXPECT_TRUE(log.named(kAudioControllerDidStartNotification).empty());
  drainMainQueue();
  ASSERT_EQ(log.named(kAudioControllerDidStartNotification).size(), 1u);
  ASSERT_EQ(log.named(kAudioControllerDidStopNotification).size(), 1u);
  EXPECT_EQ(log.named(kAudioControllerDidStartNotification)[0].thread, mainThread);
  EXPECT_EQ(log.named(kAudioControllerDidStopNotification)[0].object, _controller.get());

  // A removed device is told with its name still on, then loses it.
  std::string nameWhenTold;
  const auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      kAudioControllerDidRemoveDeviceNotification, computer.get(),
      [&](const foundation::Notification& n) { nameWhenTold = static_cast<AudioDevice*>(n.object.get())->deviceName(); });
  _local->removeAudioDevice(computer);
  EXPECT_TRUE(_controller->deviceArray().empty());
  EXPECT_EQ(computer->deviceName(), "Device Computer");
  drainMainQueue();
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(nameWhenTold, "Device Computer");
  EXPECT_EQ(log.named(kAudioControllerDidRemoveDeviceNotification).at(0).thread, mainThread);
  EXPECT_EQ(computer->deviceName(), "");
  EXPECT_EQ(computer->deviceIdentifier(), "");
}

TEST_F(AudioControllerTest, DevicesAreListedFamilyByFamilyAndFoundByIdentifier) {
  makeRecordingController();
  auto speaker = _remote->addRecordingDevice("Speaker");
  auto computer = _local->addRecordingDevice("Computer", true);
  auto kitchen = _remote->addRecordingDevice("Kitchen");
  const std::vector<std::shared_ptr<AudioDevice>> expected{computer, speaker, kitchen};
  EXPECT_EQ(_controller->deviceArray(), expected);
  EXPECT_EQ(_controller->deviceWithIdentifier("Kitchen"), kitchen);
  EXPECT_EQ(_controller->deviceWithIdentifier("Garden"), nullptr);
}

TEST_F(AudioControllerTest, StreamsGoFamilyFirstUpAndDevicesFirstDown) {
  makeRecordingController();
  _local->addRecordingDevice("computer", true);
  _remote->addRecordingDevice("a");
  _remote->addRecordingDevice("b");
  _controller->ensureMinimumAudioLatency(55125);
  _journal->clear();

  // The prepare marks the ring where the writer is now.
  const std::uint8_t bytes[100] = {};
  SharedBufferWrite(_controller->streamingAudioBuffer(), bytes, sizeof bytes);
  _controller->prepareAudioStream(_controller->audioReceiver().dataSource());
  EXPECT_EQ(SharedBufferGetStart(_controller->streamingAudioBuffer()), 100u);
  EXPECT_EQ(_controller->overallAudioLatencyInFrames(), 0u);
  _controller->startPlaying();
  EXPECT_TRUE(_controller->isPlaying());
  _controller->stopPlaying();
  EXPECT_FALSE(_controller->isPlaying());
  _controller->endAudioStream();
  const Journal expected{
      "local.prepare", "computer.prepare", "remote.prepare", "a.prepare", "b.prepare",  //
      "local.start",   "computer.start",   "remote.start",   "a.start",   "b.start",    //
      "computer.stop", "local.stop",       "a.stop",         "b.stop",    "remote.stop",
      "computer.end",  "local.end",        "a.end",          "b.end",     "remote.end",
  };
  EXPECT_EQ(*_journal, expected);
}

TEST_F(AudioControllerTest, TheLatencyOnlyGrowsDuringAStream) {
  makeRecordingController();
  _controller->ensureMinimumAudioLatency(55125);
  _controller->ensureMinimumAudioLatency(55125);
  _controller->ensureMinimumAudioLatency(1000);
  EXPECT_EQ(_controller->overallAudioLatencyInFrames(), 55125u);
  EXPECT_EQ(*_journal, (Journal{"local.latency 55125", "remote.latency 55125"}));
  // Nothing rendered yet: the count is below zero, wrapped.
  EXPECT_EQ(_controller->localAudioFramesRenderedCount(), std::uint64_t(0) - 55125);
}

// The real computer's output, on the null device.
TEST_F(AudioControllerTest, TheComputersOutputComesFirstAndIsEnabledWhenPlayingStartsWithNoDeviceOn) {
  foundation::UserDefaults::standardUserDefaults()->setObject(
      foundation::Value(foundation::Dictionary{{"Computer", foundation::Value(foundation::Dictionary{
                                                                {"Enabled", false}, {"Volume", 80.0f}})}}),
      AudioDevice::kAudioDevicesKey);
  foundation::UserDefaults::resetStandardUserDefaults();
  AudioDevice::initialize();
  auto controller = std::make_shared<AudioController>();
  controller->scanForDevices();
  controller->scanForDevices();
  ASSERT_EQ(controller->deviceArray().size(), 1u);
  auto computer = controller->localAudioSubsystem()->defaultAudioDevice();
  ASSERT_NE(computer, nullptr);
  EXPECT_EQ(controller->deviceArray()[0], computer);
  EXPECT_EQ(computer->deviceIdentifier(), "Computer");
  EXPECT_EQ(computer->deviceName(), "Computer");
  EXPECT_TRUE(computer->isLocalDevice());
  EXPECT_FALSE(computer->isEnabled());
  EXPECT_EQ(controller->masterVolume(), 80u);

  // The unit's own volume: the device's, also while disabled (the render callback silences it then).
  const auto unitVolume = [&] {
    AudioUnitParameterValue volume = -1;
    AudioUnitGetParameter(computer->audioUnit(), kHALOutputParam_Volume, kAudioUnitScope_Output, 0, &volume);
    return volume;
  };
  controller->prepareAudioStream(controller->audioReceiver().dataSource());
  EXPECT_FLOAT_EQ(unitVolume(), 0.8f);
  controller->startPlaying();
  EXPECT_TRUE(computer->isEnabled());
  EXPECT_EQ(test::storedDevices()["Computer"]["Enabled"], foundation::Value(true));
  computer->setAudioVolume(30);
  EXPECT_FLOAT_EQ(unitVolume(), 0.3f);
  EXPECT_EQ(controller->masterVolume(), 30u);
  computer->setEnabled(false);
  EXPECT_FLOAT_EQ(unitVolume(), 0.0f);
  // Its renders are the stream's clock.
  EXPECT_TRUE(foundation::RunLoop::main().runUntil(
      [&] { return controller->localAudioFramesRenderedCount() >= 2048; }, 10s));
  controller->stopPlaying();
  controller->endAudioStream();
}

// The speakers' clock: between the computer's renders (512 frames, 11.6 ms apart on the null
// device) its count moves on with the time, as the frames play.
TEST_F(AudioControllerTest, TheComputersCountMovesOnBetweenItsRenders) {
  auto controller = std::make_shared<AudioController>();
  controller->scanForDevices();
  controller->prepareAudioStream(controller->audioReceiver().dataSource());
  controller->startPlaying();
  ASSERT_TRUE(foundation::RunLoop::main().runUntil(
      [&] { return controller->localAudioFramesRenderedCount() >= 2048; }, 10s));
  bool betweenRenders = false;
  for (int i = 0; i < 200 && !betweenRenders; ++i) {
    std::this_thread::sleep_for(1ms);
    betweenRenders = controller->localAudioFramesRenderedCount() % 512 != 0;
  }
  controller->stopPlaying();
  controller->endAudioStream();
  EXPECT_TRUE(betweenRenders) << "the count moved render by render only";
}

TEST_F(AudioControllerTest, TheFirstRingStartsTheStreamAndTheLastOneEndsIt) {
  makeRecordingController();
  _remote->addRecordingDevice("speaker", true);
  _journal->clear();
  SharedBufferStruct* first = SharedBufferCreate(529200, 0);
  SharedBufferStruct* second = SharedBufferCreate(529200, 0);
  // As the capture announces them: signed 32-bit decimals.
  const auto id = [](SharedBufferStruct* ring) { return std::to_string(static_cast<std::int32_t>(SharedBufferGetId(ring))); };
  AudioReceiver& receiver = _controller->audioReceiver();

  receiver._start(id(first));
  EXPECT_TRUE(_controller->isPlaying());
  receiver._start(std::to_string(SharedBufferGetId(second)));  // read the same unsigned
  // A repeated announcement of a playing ring leaves the stream alone.
  receiver._start(id(first));
  // A ring that cannot be opened starts nothing and its stop ends nothing.
  receiver._start("999999");
  receiver._stop("999999");
  EXPECT_EQ(*_journal, (Journal{"local.prepare", "remote.prepare", "speaker.prepare", "local.start", "remote.start",
                                "speaker.start"}));
  EXPECT_EQ(receiver.dataSource()->sourceCount, 2);

  _journal->clear();
  receiver._stop(id(first));
  EXPECT_TRUE(_controller->isPlaying());
  EXPECT_TRUE(_journal->empty());
  receiver._stop(id(second));
  EXPECT_FALSE(_controller->isPlaying());
  EXPECT_EQ(*_journal, (Journal{"local.stop", "speaker.stop", "remote.stop", "local.end", "speaker.end",
                                "remote.end"}));
  const std::string log = test::LogCapture::shared().take();
  EXPECT_NE(log.find("[Receiver] Starting audio from buffer " + id(first)), std::string::npos);
  EXPECT_NE(log.find("[Receiver] Stopping audio from buffer " + id(second)), std::string::npos);
  SharedBufferFree(first);
  SharedBufferFree(second);
}

}  // namespace
}  // namespace quellora
