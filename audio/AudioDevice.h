#pragma once
// The base of every output the application plays to: the computer's own output and each speaker.
// A device's enabled flag and volume are kept in the user defaults ("Audio Devices", by device
// identifier) across launches and across the device going and coming back. Every change of the
// flag or the volume goes through the router's rebalance, which stores and applies the volumes of
// all devices through `_setAudioVolumeRatio`. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Object.h"
#include "foundation/Value.h"

namespace quellora {

class AudioSubsystem;
struct AudioDataSourceStruct;

// Posted by a speaker's connection (object: the device): it failed, or it asks for a password.
inline constexpr char kAudioDeviceDidErrorNotification[] = "AudioDeviceDidError";
inline constexpr char kAudioDeviceNeedsPasswordNotification[] = "AudioDeviceNeedsPassword";

class AudioDevice : public foundation::Object {
 public:
  static constexpr const char* kAudioDevicesKey = "Audio Devices";
  static constexpr const char* kEnabledKey = "Enabled";
  static constexpr const char* kVolumeKey = "Volume";

  // A device of `subsystem` (not owned). With a stored entry for `identifier` it takes the entry's
  // flag and volume; without one it starts enabled at 100 when `isDefault`, else disabled at 50.
  AudioDevice(std::weak_ptr<AudioSubsystem> subsystem, std::string name, std::string identifier, bool isDefault);
  ~AudioDevice() override = default;

  // Loads the settings store from the user defaults and writes it back at once. Runs by itself
  // before the first device is made; calling it again reads the defaults afresh, as a new launch.
  static void initialize();

  // Unchanged values do nothing; a change is kept and the router rebalances (which stores it).
  virtual void setEnabled(bool enabled);
  // Volumes are 0 to 100: others are brought into that range, a non-number is refused.
  void setAudioVolume(double volume);
  // The router's: keeps the ratio and the volume, stores flag and volume, applies the volume (0
  // while disabled).
  void _setAudioVolumeRatio(double volume, double ratio);

  // What a device family fills in; the base does nothing.
  virtual void adjustVolume(double volume);
  virtual void prepareAudioStream(AudioDataSourceStruct* dataSource);
  virtual void startPlaying();
  virtual void stopPlaying();
  virtual void endAudioStream();
  virtual void continueWithPassword(const std::string& password);
  virtual void cancelAuthentication();

  // "name", "identifier", "local", "enabled" and "volume" (a float), for remote clients.
  foundation::Dictionary serializationDictionary() const;
  // Sets `key` in this device's stored entry and writes the whole store; dropped (the store is
  // still written) once the identifier has been cleared.
  void storeValueForKey(const foundation::Value& value, const std::string& key);

  std::shared_ptr<AudioSubsystem> audioSubsystem() const { return _audioSubsystem.lock(); }
  void setAudioSubsystem(std::weak_ptr<AudioSubsystem> subsystem) { _audioSubsystem = std::move(subsystem); }
  // Empty once the device has been removed.
  const std::string& deviceName() const { return _deviceName; }
  void setDeviceName(std::string name) { _deviceName = std::move(name); }
  const std::string& deviceIdentifier() const { return _deviceIdentifier; }
  void setDeviceIdentifier(std::string identifier) { _deviceIdentifier = std::move(identifier); }
  bool isEnabled() const { return _enabled; }
  bool isLocalDevice() const { return _localDevice; }
  void setLocalDevice(bool local) { _localDevice = local; }
  double audioVolume() const { return _audioVolume; }
  double volumeRatio() const { return _volumeRatio; }
  void setVolumeRatio(double ratio) { _volumeRatio = ratio; }

 private:
  void rebalance();

  bool _enabled = false;
  bool _localDevice = false;
  std::weak_ptr<AudioSubsystem> _audioSubsystem;
  std::string _deviceName;
  std::string _deviceIdentifier;
  double _audioVolume = 0;
  double _volumeRatio = 0;
};

}  // namespace quellora
