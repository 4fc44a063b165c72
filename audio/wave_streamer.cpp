#include "audio/wave_streamer.h"

#include <atomic>

#include "audio/tone_format.h"
#include "platform/gui/messages.h"
#include "synth/frequency.h"
#include "synth/sample_format.h"

namespace {

constexpr UINT HeaderSize = sizeof(WAVEHDR);

// The device sets WHDR_DONE from its own thread; both sides go through an
// atomic view of the field.
std::atomic_ref<DWORD> Flags(WAVEHDR& header) { return std::atomic_ref<DWORD>(header.dwFlags); }

}  // namespace

WaveStreamer::WaveStreamer(Oscillator& oscillator, WaveStreamerHost& host) : Osc(oscillator), Host(host) {}

WaveStreamer::~WaveStreamer() { CmStop(); }

UINT WaveStreamer::CmStart() {
  CmStop();
  const int device = Host.SelectedDevice();
  if (device < 0) return MMSYSERR_NOERROR;
  Osc.PhaseAccumulator = 0;
  UpdateIncrement(Osc, Host.FrequencyText());

  const WAVEFORMATEX format = ToneFormat;
  HWAVEOUT opened = 0;
  const MMRESULT result = waveOutOpen(&opened, static_cast<UINT>(device), &format, Host.StreamerWindow(), 0,
                                      CALLBACK_WINDOW);
  if (result != MMSYSERR_NOERROR) return result;

  // Without the block there is nothing to play: give the device back and
  // stay stopped, so that Stop and a later Start find a clean state.
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, BufferMemoryBytes);
  char* base = memory ? static_cast<char*>(GlobalLock(memory)) : nullptr;
  if (!base) {
    if (memory) GlobalFree(memory);
    waveOutClose(opened);
    return MMSYSERR_NOMEM;
  }
  WaveOut = opened;
  BufferMemory = memory;
  PlayingDevice = device;
  for (int i = 0; i < BufferCount; ++i) Headers[i].lpData = base + i * BlockBytes;
  Playing = true;
  QueueAll();
  return MMSYSERR_NOERROR;
}

// Fills every buffer with the oscillator's next blocks, in order, and
// queues it. A write that fails ends this device.
void WaveStreamer::QueueAll() {
  for (WAVEHDR& header : Headers) {
    waveOutUnprepareHeader(WaveOut, &header, HeaderSize);
    Flags(header).store(0);
    header.dwBufferLength = BlockBytes;
    Osc.GenerateBlock(reinterpret_cast<Sample*>(header.lpData));
    waveOutPrepareHeader(WaveOut, &header, HeaderSize);
    if (const MMRESULT result = waveOutWrite(WaveOut, &header, HeaderSize); result != MMSYSERR_NOERROR) {
      DeviceFailed(result);
      return;
    }
  }
}

void WaveStreamer::CmStop() {
  if (!Playing) return;
  KillTimer(Host.StreamerWindow(), ResumeTimer);
  CloseDevice();
  GlobalUnlock(BufferMemory);
  GlobalFree(BufferMemory);
  Playing = false;
}

void WaveStreamer::CloseDevice() {
  if (!WaveOut) return;
  waveOutReset(WaveOut);
  for (WAVEHDR& header : Headers) {
    waveOutUnprepareHeader(WaveOut, &header, HeaderSize);
    Flags(header).store(0);
  }
  waveOutClose(WaveOut);
  WaveOut = 0;
}

// A device that can no longer play: with the server gone, the same output
// is opened again once it is back; otherwise playback ends.
void WaveStreamer::DeviceFailed(MMRESULT reason) {
  CloseDevice();
  if (reason == MMSYSERR_NODRIVER) {
    FailedAt = std::chrono::steady_clock::now();
    SetTimer(Host.StreamerWindow(), ResumeTimer, ResumeEveryMs, nullptr);
    return;
  }
  CmStop();
  Host.PlaybackFailed(PlayingDevice, reason);
}

// The server answers again and lists the output (PipeWire adds its
// outputs a little after it answers): the tone goes on from the
// oscillator's phase. An output still missing once the server answers
// counts as gone only at the end of the window.
void WaveStreamer::EvResumeTimer() {
  if (!Playing || WaveOut) {
    KillTimer(Host.StreamerWindow(), ResumeTimer);
    return;
  }
  const WAVEFORMATEX format = ToneFormat;
  HWAVEOUT opened = 0;
  const MMRESULT result = waveOutOpen(&opened, static_cast<UINT>(PlayingDevice), &format, Host.StreamerWindow(), 0,
                                      CALLBACK_WINDOW);
  if (result == MMSYSERR_NOERROR) {
    KillTimer(Host.StreamerWindow(), ResumeTimer);
    WaveOut = opened;
    UpdateIncrement(Osc, Host.FrequencyText());
    QueueAll();
    return;
  }
  if (std::chrono::steady_clock::now() - FailedAt < ResumeWindow) return;
  CmStop();
  Host.PlaybackFailed(PlayingDevice, result == MMSYSERR_BADDEVICEID ? MMSYSERR_BADDEVICEID : MMSYSERR_NODRIVER);
}

LRESULT WaveStreamer::EvWomDone(WPARAM device, LPARAM headerAddress) {
  const auto reporter = static_cast<HWAVEOUT>(device);
  // A report from a device that a restart has closed would refill its
  // header onto that closed device, and the buffer would leave the ring of
  // the device now open. Such a report is stale in any case (the header was
  // queued again on the new device with its flags cleared), so it is
  // dropped. Reports after Stop find their flags cleared.
  if (!WaveOut || reporter != WaveOut) return 0;
  auto* header = reinterpret_cast<WAVEHDR*>(headerAddress);
  if (!(Flags(*header).load() & WHDR_DONE)) return 0;
  waveOutUnprepareHeader(reporter, header, HeaderSize);
  Osc.GenerateBlock(reinterpret_cast<Sample*>(header->lpData));
  Flags(*header).store(0);
  waveOutPrepareHeader(reporter, header, HeaderSize);
  // A device whose output or server has gone hands every buffer back and
  // refuses more: playback does not go on in silence.
  if (const MMRESULT result = waveOutWrite(reporter, header, HeaderSize); result != MMSYSERR_NOERROR) {
    DeviceFailed(result);
  }
  return 0;
}

void WaveStreamer::Refresh() {
  if (!Playing) return;
  UpdateIncrement(Osc, Host.FrequencyText());
  if (!WaveOut) return;  // the tone resumes with the oscillator as it is then
  waveOutReset(WaveOut);
  QueueAll();
}

void WaveStreamer::EvDeviceChange() {
  if (Playing) CmStart();
}
