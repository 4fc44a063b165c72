#pragma once
// Plays a signal on one output through the wave-output device, with a
// ring of buffers refilled as the device reports them played, until the
// signal ends or the user asks it to stop. A server that goes away and
// comes back is played on again; an output that goes away ends the play.
#include <cstdint>
#include <functional>
#include <string>

#include "cli/play/output_choice.h"
#include "platform/core/result.h"

// Fills `out` with up to `frames` frames of the signal as 16-bit
// little-endian PCM; fewer, down to 0, only where a finite signal ends.
using FrameFill = std::function<int(std::uint8_t* out, int frames)>;

// A passing remark for the user ("the sound server went away ...").
using Notice = std::function<void(const std::string& text)>;

struct LiveFormat {
  int Rate = 44100;
  int Channels = 1;
};

// SIGINT, SIGTERM and SIGHUP, from now on read from the descriptor this
// returns (a signalfd) instead of ending the process; -1 when it cannot be
// made. Call it before anything starts a thread, so that every thread
// leaves those signals to the descriptor.
int WatchStopSignals();

// Plays until `fill` ends (then until the last sample has played) or a
// stop signal arrives on `stopFd` (then the device's reset fades the sound
// out). Fails in words when the output cannot play, goes away, or the
// server does not come back in time.
platform::Result PlayLive(const Output& output, const LiveFormat& format, const FrameFill& fill, int stopFd,
                          const Notice& notice);
