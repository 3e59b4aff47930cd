#include "cef/alsa/AlsaLaunchConfiguration.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/FileManager.h"

namespace cef {
namespace {

// Characters that would end or escape a quoted configuration string, or break its line.
bool quotable(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    return c == '"' || c == '\\' || c == '\'' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

std::string configurationText(const std::string& pluginPath) {
  const std::string pcm = AlsaLaunchConfiguration::kPcmName;
  // In place of alsa.conf: nothing of the system's or the user's configuration is read.
  return "# Written by Quellora for its browser's processes only.\n"
         "pcm_type." + pcm + " {\n"
         "  lib \"" + pluginPath + "\"\n"
         "}\n"
         "pcm." + pcm + " {\n"
         "  type " + pcm + "\n"
         "  hint {\n"
         "    show on\n"
         "    description \"Quellora audio capture\"\n"
         "  }\n"
         "}\n"
         "pcm.!default \"" + pcm + "\"\n";
}

}  // namespace

std::optional<AlsaLaunchConfiguration> AlsaLaunchConfiguration::write(const std::string& privateFolder,
                                                                       const std::string& pluginPath,
                                                                       std::string& error) {
  if (pluginPath.empty() || pluginPath.front() != '/' || !foundation::FileManager::exists(pluginPath) ||
      foundation::FileManager::isDirectory(pluginPath)) {
    error = "The ALSA plugin \"" + pluginPath + "\" is not an absolute path to a file";
    return std::nullopt;
  }
  if (!quotable(pluginPath)) {
    error = "The ALSA plugin's path holds quotes, backslashes or control characters";
    return std::nullopt;
  }
  if (privateFolder.empty() || privateFolder.front() != '/') {
    error = "The folder for the ALSA configuration must be an absolute path";
    return std::nullopt;
  }
  // alsa-lib reads ALSA_CONFIG_PATH as a list: a blank or a colon would split the file's path.
  if (privateFolder.find_first_of(" \t:") != std::string::npos) {
    error = "The folder for the ALSA configuration \"" + privateFolder + "\" holds blanks or colons";
    return std::nullopt;
  }
  foundation::Error writeError;
  AlsaLaunchConfiguration configuration;
  configuration.configurationPath = privateFolder + "/" + kFileName;
  if (!foundation::FileManager::createDirectory(privateFolder, &writeError) ||
      !foundation::FileManager::writeAtomically(configuration.configurationPath, configurationText(pluginPath),
                                                &writeError)) {
    error = "The ALSA configuration cannot be written: " + writeError.description();
    return std::nullopt;
  }

  configuration.environment = {
      {"ALSA_CONFIG_PATH", configuration.configurationPath},
      // libpulse fails at once on a socket that does not exist, and Chromium falls back to ALSA.
      {"PULSE_SERVER", "unix:/nonexistent"},
      // The plugin's output units must not play to a device: their audio goes to the capture.
      {"QUELLORA_AUDIO_OUTPUT", "null"},
  };
  // The capture's start and stop announcements travel through sockets in the runtime folder.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    configuration.environment.emplace_back("XDG_RUNTIME_DIR", runtime);
  }
  configuration.switches = {
      // Without it Web Audio never reaches ALSA, and every stream gets its own PCM of ours.
      std::string("--alsa-output-device=") + kPcmName,
      // The audio service must reach shared memory and the runtime folder; this keeps it out of
      // a sandbox should a later Chromium sandbox it by default, and changes nothing else.
      "--disable-features=AudioServiceSandbox",
  };
  return configuration;
}

std::string AlsaLaunchConfiguration::builtPluginPath() { return QUELLORA_ALSA_PLUGIN_PATH; }

}  // namespace cef
