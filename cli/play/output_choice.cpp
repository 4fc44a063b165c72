/*
 * Lists the wave-output devices that have a sink and picks one of them from the text a user typed.
 * The number stored with each output is its device number, not its place in the list, so the one
 * OutputLine prints is the one ChooseOutput accepts. Nothing is kept between calls: ChooseOutput
 * searches only the list it is handed. Failures come back as a Reason ready to show.
 */
#include "cli/play/output_choice.h"

#include <algorithm>

#include "platform/core/text.h"

namespace {

// Piece by piece: GCC 12 warns falsely (-Wrestrict) on "'" + text + "'".
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted.append(text);
  quoted += '\'';
  return quoted;
}

}  // namespace

platform::ResultOf<std::vector<Output>> ListOutputs() {
  platform::ResultOf<std::vector<Output>> result;
  const UINT count = waveOutGetNumDevs();
  for (UINT device = 0; device < count; ++device) {
    Output output{device, {}};
    const MMRESULT known = platform::GetWaveOutSink(device, &output.Sink);
    // Without a server the remaining numbers would fail too; outputs already found are kept, and
    // the list still succeeds.
    if (known == MMSYSERR_NODRIVER) break;
    if (known == MMSYSERR_NOERROR && output.Sink.Present) result.Value.push_back(std::move(output));
  }
  if (result.Value.empty()) {
    platform::WaveOutSink probe;
    result.Ok = false;
    // With a count of 0 the loop never ran, so device 0 is asked here to tell a missing server
    // from one without outputs.
    result.Reason = platform::GetWaveOutSink(0, &probe) == MMSYSERR_NODRIVER ? NoServer
                                                                            : "the sound server has no outputs";
  }
  return result;
}

platform::ResultOf<Output> ChooseOutput(const std::vector<Output>& outputs, std::string_view choice) {
  platform::ResultOf<Output> result;
  auto fail = [&](std::string reason) {
    result.Ok = false;
    result.Reason = std::move(reason) + " ('qeltone-play --list-devices' lists them)";
    return result;
  };
  if (choice.empty()) return fail("--device needs an output's number or name");
  if (std::all_of(choice.begin(), choice.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long number = 0;
    // The cap after each digit keeps a long number from overflowing: "99999999" reaches 9999, then
    // stays at 65536.
    for (char c : choice) number = std::min(number * 10 + static_cast<unsigned long>(c - '0'), 0x10000ul);
    for (const Output& o : outputs)
      if (o.Device == number) {
        result.Value = o;
        return result;
      }
    // All digits never falls through to the names, so a sink named "7" cannot be chosen by that
    // name.
    return fail("there is no output number " + std::string(choice));
  }
  // The sink's own name is unique on the server; descriptions need not be.
  for (const Output& o : outputs)
    if (o.Sink.Name == choice) {
      result.Value = o;
      return result;
    }
  // The exact pass goes first, so "USB" picks its own output even when another is called "usb".
  // Several exact matches fail at once, without the second pass.
  for (bool exact : {true, false}) {
    std::vector<const Output*> found;
    for (const Output& o : outputs)
      if (exact ? o.Sink.Description == choice : platform::EqualIgnoringCase(o.Sink.Description, choice))
        found.push_back(&o);
    if (found.size() == 1) {
      result.Value = *found.front();
      return result;
    }
    if (found.size() > 1) {
      std::string names;
      for (const Output* o : found) names += (names.empty() ? "" : ", ") + Quoted(o->Sink.Name);
      return fail("more than one output is called " + Quoted(choice) + ": choose by name (" + names + ") or number");
    }
  }
  return fail("there is no output called " + Quoted(choice));
}

std::string OutputLine(const Output& output) {
  std::string line = std::to_string(output.Device) + ": " + output.Sink.Description + " [" + output.Sink.Name + "]";
  if (output.Sink.Default) line += " (default)";
  return line;
}
