/*
 * Gives tests a private ALSA setup and opens the capture PCM from it. Preparation builds a
 * temporary home and runtime folder, points the environment at them, then writes and loads a
 * configuration that is kept for the whole process. Opening uses that loaded tree, so preparation
 * must have succeeded first; configure then applies the stream parameters to the opened PCM.
 */
#include "PcmTestSupport.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "cef/alsa/AlsaLaunchConfiguration.h"

namespace cef::test {
namespace {

snd_config_t* gConfiguration = nullptr;
std::string gFolder;

}  // namespace

void prepareCapturePcmEnvironment() {
  // The pointer is set only at the very end, so a repeated call does nothing after a success. A
  // failed ASSERT leaves just this function, with the pointer still null.
  if (gConfiguration != nullptr) {
    return;
  }
  // A writable array, because mkdtemp replaces the X characters in place with the name it created.
  char pattern[] = "/tmp/quellora-alsa-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  gFolder = pattern;
  const std::string home = gFolder + "/home";
  const std::string runtime = gFolder + "/run";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("QUELLORA_AUDIO_OUTPUT", "null", 1);

  std::string error;
  const auto configuration =
      AlsaLaunchConfiguration::write(gFolder + "/alsa", AlsaLaunchConfiguration::builtPluginPath(), error);
  ASSERT_TRUE(configuration) << error;
  snd_input_t* input = nullptr;
  ASSERT_EQ(snd_input_stdio_open(&input, configuration->configurationPath.c_str(), "r"), 0);
  snd_config_t* loaded = nullptr;
  ASSERT_EQ(snd_config_top(&loaded), 0);
  const int loadError = snd_config_load(loaded, input);
  // Closed before the result is checked, so the input is released even when loading failed.
  snd_input_close(input);
  ASSERT_EQ(loadError, 0) << snd_strerror(loadError);
  gConfiguration = loaded;
}

snd_config_t* capturePcmConfiguration() { return gConfiguration; }

const std::string& temporaryFolder() { return gFolder; }

snd_pcm_t* openCapturePcm(int mode, int* error) {
  snd_pcm_t* pcm = nullptr;
  // Looks the name up in the given tree instead of the global ALSA configuration, so the machine's
  // own settings do not decide what is opened.
  const int result =
      snd_pcm_open_lconf(&pcm, AlsaLaunchConfiguration::kPcmName, SND_PCM_STREAM_PLAYBACK, mode, gConfiguration);
  if (error != nullptr) {
    *error = result;
  }
  return result == 0 ? pcm : nullptr;
}

int configure(snd_pcm_t* pcm, const PcmSetup& setup) {
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  // Starts from everything the PCM supports; each later call narrows that set, and the first error
  // skips the remaining steps and is returned.
  int error = snd_pcm_hw_params_any(pcm, params);
  if (error >= 0) error = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (error >= 0) error = snd_pcm_hw_params_set_format(pcm, params, setup.format);
  if (error >= 0) error = snd_pcm_hw_params_set_channels(pcm, params, setup.channels);
  // The final 0 asks for exactly this rate, so an unsupported one fails instead of being rounded.
  if (error >= 0) error = snd_pcm_hw_params_set_rate(pcm, params, setup.rate, 0);
  if (error >= 0) error = snd_pcm_hw_params_set_period_size(pcm, params, setup.period, 0);
  if (error >= 0) error = snd_pcm_hw_params_set_buffer_size(pcm, params, setup.buffer);
  if (error >= 0) error = snd_pcm_hw_params(pcm, params);
  if (error < 0) return error;
  // As Chromium sets it up: playing starts once the buffer is full, or when asked to.
  snd_pcm_sw_params_t* software = nullptr;
  snd_pcm_sw_params_alloca(&software);
  error = snd_pcm_sw_params_current(pcm, software);
  // Software parameters come after the hardware ones are installed. With the defaults, playing
  // starts at 4096 queued frames, about 85 ms at 48000 Hz, and a waiting writer wakes once 1024
  // frames are free.
  if (error >= 0) error = snd_pcm_sw_params_set_start_threshold(pcm, software, setup.buffer);
  if (error >= 0) error = snd_pcm_sw_params_set_avail_min(pcm, software, setup.period);
  if (error >= 0) error = snd_pcm_sw_params(pcm, software);
  return error;
}

// Only differences between two results mean anything; changes to the wall clock do not make it
// jump.
double now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

}  // namespace cef::test
