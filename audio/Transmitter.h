#pragma once
// Audio capture in the running process: the four audio-unit functions AudioUnitSetProperty,
// AudioOutputUnitStart, AudioOutputUnitStop and AudioUnitUninitialize are patched so that every
// output unit the process sets up is followed and silenced at its source, and what the first
// audible one renders is converted to the stream format and written to the process's capture
// ring. Start and stop are announced to every process by distributed notifications whose object
// is the ring's surface id in decimal. The unit nicknamed "Quellora" is the application's own
// output and is never followed.

namespace quellora {

inline constexpr char kTransmitterStartNotification[] = "com.orvexa.Quellora.TransmitterStart";
inline constexpr char kTransmitterStopNotification[] = "com.orvexa.Quellora.TransmitterStop";

// First thing in program main, before anything touches Core Audio: installs the replacements
// (once per process) and creates the capture ring (again, after an uninstall). The delayed stop
// announcement runs on the main queue, which the process must serve.
void TransmitterInstall();
// Last thing in program main: frees the capture ring once no render writes to it. The
// replacements stay; no stop is announced.
void TransmitterUninstall();

}  // namespace quellora
