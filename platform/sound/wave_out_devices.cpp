// The device list under the old names, as the backend tells it, and who
// the streams say they are.
#include <algorithm>
#include <cstring>

#include "platform/sound/wave_backend.h"
#include "platform/sound/wave_out.h"

namespace {

using platform::sound::TheWaveBackend;
using platform::sound::WaveOutputState;

// Maps null to an empty string, since constructing a std::string from a null pointer is undefined.
std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

UINT waveOutGetNumDevs() {
  WaveOutputState state;
  // The count comes from asking about device 0; a backend that gives no state counts as no
  // devices.
  return TheWaveBackend().Output(0, &state) ? state.Count : 0;
}

MMRESULT waveOutGetDevCaps(UINT device, WAVEOUTCAPS* caps, UINT size) {
  if (!caps || size == 0) return MMSYSERR_INVALPARAM;
  WaveOutputState state;
  // Tested before Known, so that device 0 of an empty list yields MMSYSERR_NODRIVER and not a bad
  // number.
  if (!TheWaveBackend().Output(device, &state) || state.Count == 0) return MMSYSERR_NODRIVER;
  if (!state.Known) return MMSYSERR_BADDEVICEID;
  WAVEOUTCAPS result{};
  result.vDriverVersion = 0x0100;
  // Cut to the field, never through a UTF-8 sequence.
  const std::string& name = state.Description;
  // Leaves room for the terminator. If the limit is 31 bytes and a two-byte character fills bytes
  // 30 and 31, n steps back to 30 and the character is dropped whole.
  std::size_t n = std::min<std::size_t>(name.size(), MAXPNAMELEN - 1);
  if (n < name.size()) {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(result.szPname, name.data(), n);
  result.szPname[n] = '\0';
  result.wChannels = state.Channels;
  // A smaller size gets only the leading fields; a larger one leaves the caller's extra bytes
  // untouched.
  std::memcpy(caps, &result, std::min<std::size_t>(size, sizeof result));
  return MMSYSERR_NOERROR;
}

MMRESULT platform::GetWaveOutSink(UINT device, WaveOutSink* sink) {
  if (!sink) return MMSYSERR_INVALPARAM;
  WaveOutputState state;
  if (!TheWaveBackend().Output(device, &state) || !state.Answering) return MMSYSERR_NODRIVER;
  if (!state.Known) return MMSYSERR_BADDEVICEID;
  *sink = WaveOutSink{state.Name, state.Description, state.Present, state.Default};
  return MMSYSERR_NOERROR;
}

bool platform::IsWaveOutDeviceGone(UINT device) {
  WaveOutputState state;
  // False also when the backend is not answering or the number is unknown: gone means known but no
  // longer present.
  return TheWaveBackend().Output(device, &state) && state.Answering && state.Known && !state.Present;
}

void platform::WatchWaveOutDevices(WaveOutDevicesProc proc, DWORD_PTR instance, bool watch) {
  // A null proc is ignored, whether watching starts or ends.
  if (proc) TheWaveBackend().WatchOutputs(proc, instance, watch);
}

void platform::SetSoundIdentity(const char* applicationName, const char* applicationId, const char* iconName,
                                const char* mediaRole) {
  TheWaveBackend().SetIdentity(Text(applicationName), Text(applicationId), Text(iconName), Text(mediaRole));
}

void platform::SetSoundTitle(const char* title) { TheWaveBackend().SetTitle(Text(title)); }
