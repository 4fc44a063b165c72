#pragma once
// Private to platform/sound: the backend the program plays through, the
// one connection to the sound server (libpulse, which PulseAudio and
// PipeWire's pulse server both speak) with the device list it keeps and
// the streams of the open devices. No call waits on the server for longer
// than about 200 ms; a server that goes away is connected to again.
#include "platform/sound/wave_backend.h"

namespace platform::sound {

// Made at the first use and never destroyed: the loop's thread may
// outlive static destructors.
WaveBackend& SoundServer();

}  // namespace platform::sound
