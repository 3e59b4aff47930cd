// The ALSA plugin's entry: `type quellora` in a PCM definition opens a capture PCM.

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cstring>

#include "cef/alsa/AlsaOutputStream.h"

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
  return cef::AlsaOutputStream::open(pcmp, name, stream, mode);
}

SND_PCM_PLUGIN_SYMBOL(quellora)

}  // extern "C"
