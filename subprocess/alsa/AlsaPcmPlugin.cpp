// The ALSA plugin's entry: `type quellora` in a PCM definition opens a capture PCM. The first
// PCM that really opens installs the capture in the process, as the helper's main does: the
// process that plays through the PCM is the one whose units play. The unit a PCM makes at its
// open is first touched through the patched functions later, when the PCM is set up.

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audio/Transmitter.h"
#include "subprocess/alsa/AlsaOutputStream.h"
#include "foundation/RunLoop.h"

namespace {

std::once_flag gCaptureInstalled;

// At exit no unit may render into the capture ring once it is freed.
void endCapture() {
  quellora::AlsaOutputStream::stopAllForExit();
  quellora::TransmitterUninstall();
}

void installCapture() {
  std::call_once(gCaptureInstalled, [] {
    // The delayed stop announcement runs on the main queue, which this foreign program never serves.
    foundation::RunLoop::serveMainQueueOnPrivateThread();
    quellora::TransmitterInstall();
    std::atexit(endCapture);
  });
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(quellora) {
  (void)root;
  snd_config_iterator_t entry;
  snd_config_iterator_t next;
  snd_config_for_each(entry, next, conf) {
    const char* id = nullptr;
    if (snd_config_get_id(snd_config_iterator_entry(entry), &id) < 0) {
      continue;
    }
    if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0) {
      continue;
    }
    SNDERR("Quellora capture PCM %s: unknown field %s", name, id);
    return -EINVAL;
  }
  const int opened = quellora::AlsaOutputStream::open(pcmp, name, stream, mode);
  if (opened == 0) {
    installCapture();
  }
  return opened;
}

SND_PCM_PLUGIN_SYMBOL(quellora)

}  // extern "C"
