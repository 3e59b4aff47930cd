/*
 * Keeps an output's on/off state and volume, and saves them in one dictionary that the devices
 * share. A setter changes its field and asks the controller to rebalance; the controller answers
 * through _setAudioVolumeRatio, the step that stores the settings and applies the level. The
 * dictionary is read from the user defaults on first need.
 */
#include "audio/AudioDevice.h"

#include <algorithm>
#include <cmath>

#include "app/Logging.h"
#include "audio/AudioController.h"
#include "audio/AudioSubsystem.h"
#include "foundation/UserDefaults.h"

namespace quellora {
namespace {

using foundation::Dictionary;
using foundation::Value;

constexpr double kMaximumVolume = 100.0;

struct SettingsStore {
  bool loaded = false;
  Dictionary entries;  // identifier -> { "Enabled", "Volume" }
};

SettingsStore& settingsStore() {
  static SettingsStore store;
  return store;
}

void writeStore() {
  foundation::UserDefaults::standardUserDefaults()->setObject(Value(settingsStore().entries),
                                                              AudioDevice::kAudioDevicesKey);
}

// An entry this code could have written: a dictionary whose flag is a number and whose volume is a
// number from 0 to 100, either of them possibly missing.
bool isUsableEntry(const Value& entry) {
  if (!entry.isDictionary()) return false;
  const Value& enabled = entry[AudioDevice::kEnabledKey];
  if (!enabled.isNone() && !enabled.isNumber()) return false;
  const Value& volume = entry[AudioDevice::kVolumeKey];
  if (volume.isNone()) return true;
  // Booleans are refused explicitly, so a stored true is not taken as a volume of 1.
  if (!volume.isNumber() || volume.isBoolean()) return false;
  const double level = volume.doubleValue();
  return std::isfinite(level) && level >= 0 && level <= kMaximumVolume;
}

SettingsStore& loadedStore() {
  if (!settingsStore().loaded) AudioDevice::initialize();
  return settingsStore();
}

}  // namespace

// Runs on first need through loadedStore. The filtered result is written back, so refused entries
// vanish from the user defaults too. Running it again drops entries that exist only in memory.
void AudioDevice::initialize() {
  SettingsStore& store = settingsStore();
  store.entries.clear();
  if (auto stored = foundation::UserDefaults::standardUserDefaults()->dictionaryForKey(kAudioDevicesKey)) {
    for (const auto& [identifier, entry] : *stored) {
      if (!isUsableEntry(entry)) {
        // Someone else's or a damaged setting: that device starts from its defaults.
        LogMessage(5, "Ignoring the stored settings of audio device \"%@\": %@", identifier, entry.description());
        continue;
      }
      store.entries[identifier] = entry;
    }
  }
  // Set even when nothing was stored, so loadedStore does not read the defaults again on its next
  // call.
  store.loaded = true;
  writeStore();
}

AudioDevice::AudioDevice(std::weak_ptr<AudioSubsystem> subsystem, std::string name, std::string identifier,
                         bool isDefault)
    : _audioSubsystem(std::move(subsystem)), _deviceName(std::move(name)), _deviceIdentifier(std::move(identifier)) {
  Dictionary& entries = loadedStore().entries;
  if (auto found = entries.find(_deviceIdentifier); found != entries.end()) {
    _enabled = found->second[kEnabledKey].boolValue();
    _audioVolume = static_cast<double>(found->second[kVolumeKey].floatValue());
    return;
  }
  // Reaches the user defaults with the next store.
  entries[_deviceIdentifier] = Value(Dictionary{});
  // An unknown device starts off at 50, the default one on at 100. No ratio is worked out here;
  // that waits for a rebalance.
  _enabled = isDefault;
  _audioVolume = isDefault ? 100.0 : 50.0;
}

void AudioDevice::setEnabled(bool enabled) {
  if (enabled == _enabled) return;
  _enabled = enabled;
  // No volume has changed, but the rebalance is what stores the flag and applies either the level
  // or silence.
  rebalance();
}

void AudioDevice::setAudioVolume(double volume) {
  // Tested first because std::clamp lets a NaN through, and this device's ratio would then become
  // NaN as well.
  if (std::isnan(volume)) {
    LogMessage(5, "Ignoring a volume that is not a number for audio device \"%@\"", _deviceName);
    return;
  }
  volume = std::clamp(volume, 0.0, kMaximumVolume);
  if (volume == _audioVolume) return;
  _audioVolume = volume;
  rebalance();
}

void AudioDevice::rebalance() {
  // Without a subsystem the change stays in this object and is not stored.
  if (auto subsystem = audioSubsystem()) subsystem->audioController()._rebalanceAudioDeviceVolumes();
}

// Calls no rebalance itself, so the loop through the controller ends here. A disabled device at 40
// stores 40 but applies 0, and so comes back at 40 when enabled.
void AudioDevice::_setAudioVolumeRatio(double volume, double ratio) {
  _volumeRatio = ratio;
  _audioVolume = volume;
  storeValueForKey(Value(_enabled), kEnabledKey);
  storeValueForKey(Value(static_cast<float>(_audioVolume)), kVolumeKey);
  adjustVolume(_enabled ? _audioVolume : 0.0);
}

// These hooks do nothing by default, so a kind of device overrides just the ones it needs.
void AudioDevice::adjustVolume(double) {}
void AudioDevice::prepareAudioStream(AudioDataSourceStruct*) {}
void AudioDevice::startPlaying() {}
void AudioDevice::stopPlaying() {}
void AudioDevice::endAudioStream() {}
void AudioDevice::continueWithPassword(const std::string&) {}
void AudioDevice::cancelAuthentication() {}

Dictionary AudioDevice::serializationDictionary() const {
  return Dictionary{{"name", Value(_deviceName)},
                    {"identifier", Value(_deviceIdentifier)},
                    {"local", Value(_localDevice)},
                    {"enabled", Value(_enabled)},
                    {"volume", Value(static_cast<float>(_audioVolume))}};
}

void AudioDevice::storeValueForKey(const Value& value, const std::string& key) {
  Dictionary& entries = loadedStore().entries;
  // With an empty identifier no entry is changed, but the dictionary is still written.
  if (!_deviceIdentifier.empty()) {
    Value& entry = entries[_deviceIdentifier];
    if (!entry.isDictionary()) entry = Value(Dictionary{});
    (*entry.dictionary())[key] = value;
  }
  writeStore();
}

}  // namespace quellora
