#pragma once
// The outputs as the tone dialog numbers them, and the one a user names on
// the command line: a number from that list, or a sink's name or
// description as the desktop's mixer shows it.
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/sound/wave_out.h"

// What the player says when no server answers.
constexpr const char* NoServer = "cannot reach the sound server (is PipeWire or PulseAudio running?)";

struct Output {
  UINT Device = 0;  // the wave-output device number
  platform::WaveOutSink Sink;
};

// Every output the server has now, in device order; fails in words when no
// server answers or it has no output.
platform::ResultOf<std::vector<Output>> ListOutputs();

// The output that `choice` names among `outputs`: all digits is a device
// number; otherwise a sink's name, or else its description (exactly, then
// without regard to case). Fails when none or several match.
platform::ResultOf<Output> ChooseOutput(const std::vector<Output>& outputs, std::string_view choice);

// One line of --list-devices: "0: Test-Sink [test_sink] (default)".
std::string OutputLine(const Output& output);
