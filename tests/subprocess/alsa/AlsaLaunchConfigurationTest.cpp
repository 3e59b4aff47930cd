// The launch configuration: the file it writes is a complete ALSA configuration of ours, and the
// environment and switches send Chromium's audio to it.

#include <alsa/asoundlib.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "PcmTestSupport.h"
#include "cef/alsa/AlsaLaunchConfiguration.h"

namespace quellora::test {

using cef::AlsaLaunchConfiguration;
namespace {

// Checks the launch configuration from both ends: the variables and switches meant for Chromium,
// and the written file as alsa-lib itself parses and opens it. Each test calls write() with
// folders of its own under the temporary folder, so no test reads another's asound.conf. A
// successful write yields a configuration; a refused one yields an empty result and puts the
// reason in the error string.
class AlsaLaunchConfigurationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { prepareCapturePcmEnvironment(); }
  std::string folder(const std::string& name) const { return temporaryFolder() + "/" + name; }
};

// Returns the first entry with that name. A missing variable comes back as "<unset>", so the
// comparison fails with readable text and stays distinct from a variable set to an empty value.
std::string valueOf(const AlsaLaunchConfiguration& configuration, const std::string& name) {
  for (const auto& [key, value] : configuration.environment) {
    if (key == name) return value;
  }
  return "<unset>";
}

TEST_F(AlsaLaunchConfigurationTest, EnvironmentAndSwitchesPointChromiumAtOurPcm) {
  std::string error;
  const auto configuration =
      AlsaLaunchConfiguration::write(folder("launch"), AlsaLaunchConfiguration::builtPluginPath(), error);
  ASSERT_TRUE(configuration) << error;
  EXPECT_EQ(configuration->configurationPath, folder("launch") + "/asound.conf");
  EXPECT_EQ(valueOf(*configuration, "ALSA_CONFIG_PATH"), configuration->configurationPath);
  EXPECT_EQ(valueOf(*configuration, "PULSE_SERVER"), "unix:/nonexistent");
  EXPECT_EQ(valueOf(*configuration, "QUELLORA_AUDIO_OUTPUT"), "null");
  // The expected value comes from this process's own environment, so the variable must be set
  // here: a null from getenv cannot be compared with a string.
  EXPECT_EQ(valueOf(*configuration, "XDG_RUNTIME_DIR"), getenv("XDG_RUNTIME_DIR"));
  const auto& switches = configuration->switches;
  EXPECT_NE(std::find(switches.begin(), switches.end(), "--alsa-output-device=quellora"), switches.end());
  // Here the search must reach the end: Chromium's sandbox has to stay on.
  EXPECT_EQ(std::find(switches.begin(), switches.end(), "--no-sandbox"), switches.end());
}

TEST_F(AlsaLaunchConfigurationTest, TheFileAloneDefinesOurPcmAsTheDefault) {
  std::string error;
  const auto configuration =
      AlsaLaunchConfiguration::write(folder("alone"), AlsaLaunchConfiguration::builtPluginPath(), error);
  ASSERT_TRUE(configuration) << error;
  snd_input_t* input = nullptr;
  ASSERT_EQ(snd_input_stdio_open(&input, configuration->configurationPath.c_str(), "r"), 0);
  snd_config_t* config = nullptr;
  // Starts from an empty tree, so it holds only what this one file defines.
  ASSERT_EQ(snd_config_top(&config), 0);
  ASSERT_EQ(snd_config_load(config, input), 0);
  snd_input_close(input);

  // Points into the node's own storage once read, so it is valid only until the tree is deleted.
  const char* lib = nullptr;
  snd_config_t* node = nullptr;
  ASSERT_EQ(snd_config_search(config, "pcm_type.quellora.lib", &node), 0);
  ASSERT_EQ(snd_config_get_string(node, &lib), 0);
  EXPECT_EQ(std::string(lib), AlsaLaunchConfiguration::builtPluginPath());
  EXPECT_EQ(lib[0], '/');

  // "default" opens our PCM: nothing of the system's configuration is needed.
  snd_pcm_t* pcm = nullptr;
  ASSERT_EQ(snd_pcm_open_lconf(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0, config), 0);
  // The type shows that "default" resolved to an external I/O plugin, not to a hardware or null
  // PCM.
  EXPECT_EQ(snd_pcm_type(pcm), SND_PCM_TYPE_IOPLUG);
  snd_pcm_close(pcm);
  snd_config_delete(config);
}

TEST_F(AlsaLaunchConfigurationTest, RefusesPluginPathsItCannotUseOrQuote) {
  const std::string plugin = AlsaLaunchConfiguration::builtPluginPath();
  const std::string quoted = folder("with\"quote.so");
  // The file must exist, so that the quote in its name is the only thing left to refuse.
  std::ofstream(quoted) << "x";
  const std::string cases[] = {"", "libasound_module_pcm_quellora.so", folder("missing.so"), temporaryFolder(),
                               quoted};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    // Fresh for each path, so a message from an earlier refusal cannot satisfy the check.
    std::string error;
    EXPECT_FALSE(AlsaLaunchConfiguration::write(folder("refused"), path, error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  // From here the plugin path is the one the other tests succeed with, so the refusal is due to
  // the folder.
  EXPECT_FALSE(AlsaLaunchConfiguration::write("relative/folder", plugin, error));
  // ALSA would read these as two paths of a list.
  EXPECT_FALSE(AlsaLaunchConfiguration::write(folder("with blank"), plugin, error));
  EXPECT_FALSE(AlsaLaunchConfiguration::write(folder("with:colon"), plugin, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace quellora::test
