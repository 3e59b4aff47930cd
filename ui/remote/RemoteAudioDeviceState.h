#pragma once
// The speaker state one remote-control client was last sent for one device or the master volume.

namespace quellora {

struct RemoteAudioDeviceState {
  bool enabled = false;
  double volume = 0.0;
};

}  // namespace quellora
