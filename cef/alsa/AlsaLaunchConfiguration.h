#pragma once
// What Chromium's processes are started with so that their audio plays through our ALSA plugin:
// an ALSA configuration of our own (in place of the system's, for those processes only), the
// environment that points them at it and keeps PulseAudio out of the way, and the switches that
// send every stream to our PCM.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cef {

struct AlsaLaunchConfiguration {
  // The PCM that plays through the capture; also the configuration's default PCM.
  static constexpr char kPcmName[] = "quellora";
  static constexpr char kFileName[] = "asound.conf";

  std::string configurationPath;
  // To add to (or replace in) Chromium's environment, in order.
  std::vector<std::pair<std::string, std::string>> environment;
  // To add to Chromium's command line. "--disable-features" is among them: a launcher that
  // disables features of its own must merge the lists, as Chromium keeps only the last one.
  std::vector<std::string> switches;

  // Writes the configuration into `privateFolder` (made when missing) for the plugin at
  // `pluginPath`. None, with the reason in `error`, when the plugin path is not an absolute
  // path to an existing file, holds characters the configuration cannot quote, or the file
  // cannot be written.
  static std::optional<AlsaLaunchConfiguration> write(const std::string& privateFolder, const std::string& pluginPath,
                                                      std::string& error);
  // Where this build placed the plugin.
  static std::string builtPluginPath();
};

}  // namespace cef
