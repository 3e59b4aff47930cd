#pragma once
// What the router's tests share: one private home per test program (the distributed notification
// folder is fixed at its first use), fresh user defaults per test, the system log read back, and
// devices and families that write down what the router asks of them.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TemporaryHome.h"
#include "audio/AudioController.h"
#include "audio/AudioDevice.h"
#include "audio/AudioSubsystem.h"
#include "foundation/Bundle.h"
#include "foundation/SystemLog.h"
#include "foundation/UserDefaults.h"

namespace quellora::test {

// HOME, the XDG folders and the null device for the whole program.
class RouterEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    _home.emplace();
    _home->environment().set("QUELLORA_AUDIO_OUTPUT", "null");
    LogCapture::shared();
  }
  void TearDown() override { _home.reset(); }
  static RouterEnvironment* install() {
    static RouterEnvironment* environment =
        static_cast<RouterEnvironment*>(::testing::AddGlobalTestEnvironment(new RouterEnvironment));
    return environment;
  }
  const std::string& home() const { return _home->path(); }

 private:
  std::optional<foundation::testing::TemporaryHome> _home;
};

inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// No settings file: the next store load is a first launch.
inline void forgetUserDefaults() {
  if (auto path = foundation::UserDefaults::standardFilePath()) std::filesystem::remove(*path);
  foundation::UserDefaults::resetStandardUserDefaults();
}

// The "Audio Devices" default as a fresh launch would read it from the file.
inline foundation::Value storedDevices() {
  foundation::UserDefaults defaults(*foundation::UserDefaults::standardFilePath());
  return defaults.objectForKey(AudioDevice::kAudioDevicesKey);
}

// What the router asked, in order, of every family and device sharing one journal.
using Journal = std::vector<std::string>;

class RecordingDevice : public AudioDevice {
 public:
  RecordingDevice(std::weak_ptr<AudioSubsystem> subsystem, std::string identifier, bool isDefault,
                  std::shared_ptr<Journal> journal)
      : AudioDevice(std::move(subsystem), "Device " + identifier, identifier, isDefault),
        _journal(std::move(journal)) {}

  void adjustVolume(double volume) override { adjusted.push_back(volume); }
  void prepareAudioStream(AudioDataSourceStruct*) override { note("prepare"); }
  void startPlaying() override { note("start"); }
  void stopPlaying() override { note("stop"); }
  void endAudioStream() override { note("end"); }

  std::vector<double> adjusted;

 private:
  void note(const std::string& what) {
    if (_journal) _journal->push_back(deviceIdentifier() + "." + what);
  }
  std::shared_ptr<Journal> _journal;
};

template <class Base>
class RecordingSubsystem : public Base {
 public:
  RecordingSubsystem(AudioController& controller, std::string name, std::shared_ptr<Journal> journal)
      : Base(controller), _name(std::move(name)), _journal(std::move(journal)) {}

  std::shared_ptr<RecordingDevice> addRecordingDevice(const std::string& identifier, bool isDefault = false) {
    auto device = std::make_shared<RecordingDevice>(
        std::static_pointer_cast<AudioSubsystem>(this->shared_from_this()), identifier, isDefault, _journal);
    this->addAudioDevice(device);
    return device;
  }

  void prepareAudioStream(AudioDataSourceStruct* source) override {
    note("prepare");
    Base::prepareAudioStream(source);
  }
  void startPlaying() override {
    note("start");
    Base::startPlaying();
  }
  void stopPlaying() override {
    note("stop");
    Base::stopPlaying();
  }
  void endAudioStream() override {
    note("end");
    Base::endAudioStream();
  }
  void ensureMinimumAudioLatency(std::uint64_t frames) override {
    note("latency " + std::to_string(frames));
    Base::ensureMinimumAudioLatency(frames);
  }

 private:
  void note(const std::string& what) { _journal->push_back(_name + "." + what); }
  std::string _name;
  std::shared_ptr<Journal> _journal;
};

}  // namespace quellora::test
