// The waveOut functions: the handles of the open devices, the headers'
// flags, and what an open, a write, a reset and a close do to a device's
// queue, whatever backend plays it.
#include "platform/sound/wave_out.h"

#include <atomic>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/sound/wave_backend.h"
#include "platform/sound/wave_queue.h"

namespace {

using platform::sound::BackendLock;
using platform::sound::HeaderFlags;
using platform::sound::TheWaveBackend;
using platform::sound::WaveStream;

// The window layer's PostMessage, once it has given it.
std::atomic<platform::WindowPoster> windowPoster{nullptr};

// Touched on the program's thread only. Never destroyed: a device left
// open at exit is closed by its backend's own clean-up.
auto& devices = *new std::unordered_map<HWAVEOUT, std::unique_ptr<WaveStream>>;
// The search for a free handle starts just after this one, so a closed handle is not given out
// again at once.
HWAVEOUT lastHandle = 0;

// The map keeps ownership: the pointer holds until waveOutClose takes the stream out. Null for an
// unknown handle.
WaveStream* Find(HWAVEOUT handle) {
  auto it = devices.find(handle);
  return it == devices.end() ? nullptr : it->second.get();
}

bool HeaderOk(const WAVEHDR* header, UINT size) { return header && size >= sizeof(WAVEHDR); }

// The derived fields must agree with the others: 44100 Hz stereo needs a block of 4 bytes and
// 176400 bytes a second.
bool FormatOk(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16 && f.nChannels >= 1 && f.nChannels <= 2 &&
         f.nBlockAlign == f.nChannels * 2 && f.nSamplesPerSec >= 1000 && f.nSamplesPerSec <= 192000 &&
         f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// Where the reports of a device opened with these arguments go, or why
// they cannot.
MMRESULT Target(DWORD_PTR callback, DWORD_PTR instance, DWORD flags, platform::sound::ReportTarget* target) {
  // Flag bits outside the mask are ignored; a type such as 0x00020000 matches no case and is
  // refused.
  switch (flags & CALLBACK_TYPEMASK) {
    case CALLBACK_NULL:
      return MMSYSERR_NOERROR;
    case CALLBACK_WINDOW:
      // Copied into the target at open, so a poster set later serves only devices opened after it.
      target->Poster = windowPoster.load();
      if (!target->Poster) return MMSYSERR_INVALFLAG;
      target->Window = static_cast<HWND>(callback);
      return MMSYSERR_NOERROR;
    case CALLBACK_FUNCTION:
      if (!callback) return MMSYSERR_INVALPARAM;
      target->Proc = reinterpret_cast<WAVEOUTPROC>(callback);
      target->Instance = instance;
      return MMSYSERR_NOERROR;
    default:
      return MMSYSERR_INVALFLAG;
  }
}

}  // namespace

void platform::SetWaveOutWindowPoster(WindowPoster poster) { windowPoster.store(poster); }

MMRESULT waveOutOpen(HWAVEOUT* out, UINT device, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
  if (!out || !format) return MMSYSERR_INVALPARAM;
  platform::sound::ReportTarget target;
  if (const MMRESULT refused = Target(callback, instance, flags, &target); refused != MMSYSERR_NOERROR) {
    return refused;
  }
  if (!FormatOk(*format)) return WAVERR_BADFORMAT;
  if (devices.size() >= 0xFFFE) return MMSYSERR_NOMEM;
  std::unique_ptr<WaveStream> stream;
  if (const MMRESULT failed = TheWaveBackend().Open(device, *format, target, &stream); failed != MMSYSERR_NOERROR) {
    return failed;
  }
  // The 16-bit count wraps from 65535 to 0, which is skipped, as are handles still open: after
  // 65535, with 1 open, comes 2. The limit of 0xFFFE devices above leaves a free value, so the
  // loop ends.
  do {
    lastHandle = static_cast<HWAVEOUT>(lastHandle + 1);
  } while (lastHandle == 0 || devices.count(lastHandle));
  {
    // The stream already belongs to a running backend, so its queue is touched under the lock. No
    // buffer can be queued before the caller has the handle, so no report goes out without it.
    BackendLock lock(TheWaveBackend());
    stream->Queue.Target.Handle = lastHandle;
  }
  devices[lastHandle] = std::move(stream);
  *out = lastHandle;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size) {
  WaveStream* wave = Find(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (!HeaderOk(header, size)) return MMSYSERR_INVALPARAM;
  if (HeaderFlags(header).load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  // Runs without the lock, as Prepare requires. A refusal leaves WHDR_PREPARED unset, so
  // waveOutWrite will not take the header.
  if (const MMRESULT refused = wave->Prepare(header); refused != MMSYSERR_NOERROR) return refused;
  HeaderFlags(header).fetch_or(WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT size) {
  WaveStream* wave = Find(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (!HeaderOk(header, size)) return MMSYSERR_INVALPARAM;
  const DWORD flags = HeaderFlags(header).load();
  if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  BackendLock lock(TheWaveBackend());
  // Asked before Append, since the new buffer itself is still unwritten afterwards. Fed is called
  // only if the stream had run out of buffers to take.
  const bool hungry = wave->Queue.AllWritten();
  const MMRESULT result = wave->Queue.Append(header);
  if (result == MMSYSERR_NOERROR && hungry) wave->Fed();
  return result;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size) {
  if (!Find(device)) return MMSYSERR_INVALHANDLE;
  if (!HeaderOk(header, size)) return MMSYSERR_INVALPARAM;
  if (HeaderFlags(header).load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  // Atomic, so other flags stay as they are; a header that was never prepared passes too.
  HeaderFlags(header).fetch_and(~WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device) {
  WaveStream* wave = Find(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  BackendLock lock(TheWaveBackend());
  // One hold of the lock covers both steps, so the backend's thread cannot take a buffer between
  // the stream's reset and the hand-back.
  wave->Reset();
  wave->Queue.HandBack();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
  auto it = devices.find(device);
  if (it == devices.end()) return MMSYSERR_INVALHANDLE;
  {
    BackendLock lock(TheWaveBackend());
    // Checked under the same lock as the close, because buffers leave the queue on the backend's
    // thread. A refusal leaves the device open and usable.
    if (!it->second->Queue.Empty()) return WAVERR_STILLPLAYING;
    TheWaveBackend().Close(std::move(it->second));
  }
  // The entry holds a null stream by now; only the program's thread uses the map, so this needs no
  // lock.
  devices.erase(it);
  return MMSYSERR_NOERROR;
}
