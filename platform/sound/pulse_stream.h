#pragma once
// Private to the libpulse backend: the streams of its open devices.
#include <memory>
#include <string>

#include "platform/sound/wave_backend.h"

namespace platform::pulse {

// On the program's thread, not holding the loop's lock: a stream on the
// output numbered `device`, ready to play, or why not.
MMRESULT OpenStream(UINT device, const WAVEFORMATEX& format, const sound::ReportTarget& target,
                    std::unique_ptr<sound::WaveStream>* stream);
// Under the loop's lock, the queue empty: the stream ends, once the fade
// of its last reset has played.
void CloseStream(std::unique_ptr<sound::WaveStream> stream);
// Under the loop's lock: the media name of every open stream.
void RetitleStreams(const std::string& title);

}  // namespace platform::pulse
