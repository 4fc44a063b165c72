/*
 * Keeps an optional replacement backend in an atomic pointer; while that is null, lookups fall
 * through to the sound server.
 */
#include "platform/sound/wave_backend.h"

#include <atomic>

#include "platform/sound/sound_server.h"

namespace platform::sound {

namespace {

std::atomic<WaveBackend*> chosen{nullptr};

}  // namespace

WaveBackend& TheWaveBackend() {
  WaveBackend* backend = chosen.load();
  return backend ? *backend : SoundServer();
}

void UseWaveBackend(WaveBackend* backend) { chosen.store(backend); }

}  // namespace platform::sound
