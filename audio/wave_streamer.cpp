#include "audio/wave_streamer.h"

#include <atomic>

#include "audio/tone_format.h"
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

  for (int i = 0; i < BufferCount; ++i) {
    WAVEHDR& header = Headers[i];
    header.lpData = base + i * BlockBytes;
    Osc.GenerateBlock(reinterpret_cast<Sample*>(header.lpData));
    Flags(header).store(0);
    header.dwBufferLength = BlockBytes;
    waveOutPrepareHeader(WaveOut, &header, HeaderSize);
    waveOutWrite(WaveOut, &header, HeaderSize);
  }
  Playing = true;
  return MMSYSERR_NOERROR;
}

void WaveStreamer::CmStop() {
  if (!Playing) return;
  waveOutReset(WaveOut);
  for (WAVEHDR& header : Headers) {
    waveOutUnprepareHeader(WaveOut, &header, HeaderSize);
    Flags(header).store(0);
  }
  waveOutClose(WaveOut);
  GlobalUnlock(BufferMemory);
  GlobalFree(BufferMemory);
  Playing = false;
}

LRESULT WaveStreamer::EvWomDone(WPARAM device, LPARAM headerAddress) {
  const auto reporter = static_cast<HWAVEOUT>(device);
  // A report from a device that a restart has closed would refill its
  // header onto that closed device, and the buffer would leave the ring of
  // the device now open. Such a report is stale in any case (the header was
  // queued again on the new device with its flags cleared), so it is
  // dropped. Reports after Stop find their flags cleared.
  if (reporter != WaveOut) return 0;
  auto* header = reinterpret_cast<WAVEHDR*>(headerAddress);
  if (!(Flags(*header).load() & WHDR_DONE)) return 0;
  waveOutUnprepareHeader(reporter, header, HeaderSize);
  Osc.GenerateBlock(reinterpret_cast<Sample*>(header->lpData));
  Flags(*header).store(0);
  waveOutPrepareHeader(reporter, header, HeaderSize);
  waveOutWrite(reporter, header, HeaderSize);
  return 0;
}

void WaveStreamer::Refresh() {
  if (!Playing) return;
  UpdateIncrement(Osc, Host.FrequencyText());
  waveOutReset(WaveOut);
  for (WAVEHDR& header : Headers) {
    waveOutUnprepareHeader(WaveOut, &header, HeaderSize);
    Flags(header).store(0);
    header.dwBufferLength = BlockBytes;
    Osc.GenerateBlock(reinterpret_cast<Sample*>(header.lpData));
    waveOutPrepareHeader(WaveOut, &header, HeaderSize);
    waveOutWrite(WaveOut, &header, HeaderSize);
  }
}

void WaveStreamer::EvDeviceChange() {
  if (Playing) CmStart();
}
