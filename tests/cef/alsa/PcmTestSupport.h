#pragma once
// Opens the capture PCM from a test process through alsa-lib and our own configuration, as
// Chromium's audio process does.

#include <alsa/asoundlib.h>

#include <string>

namespace cef::test {

// Sets HOME, XDG_RUNTIME_DIR and QUELLORA_AUDIO_OUTPUT=null for the process, writes the launch
// configuration into a temporary folder and loads it. Call once, before any PCM is opened.
void prepareCapturePcmEnvironment();
// The loaded configuration, for snd_pcm_open_lconf.
snd_config_t* capturePcmConfiguration();
const std::string& temporaryFolder();

struct PcmSetup {
  snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
  unsigned channels = 2;
  unsigned rate = 48000;
  snd_pcm_uframes_t period = 1024;
  snd_pcm_uframes_t buffer = 4096;
};

// The capture PCM, opened; nullptr (and the ALSA error in `error`) when it cannot be.
snd_pcm_t* openCapturePcm(int mode, int* error = nullptr);
// Sets exactly `setup`, starting at a full buffer; the ALSA error, or 0.
int configure(snd_pcm_t* pcm, const PcmSetup& setup);

// Seconds on the monotonic clock.
double now();

}  // namespace cef::test
