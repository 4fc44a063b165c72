#pragma once
// Private to platform/sound: the queue of one open device. The buffers
// written and not yet reported, in the order written, how far the backend
// has taken each, and where the reports go. Every report sets WHDR_DONE
// first; each buffer is reported once, in order, whether it played, was
// handed back by a reset, or came back because the device died. Touched
// under the backend's lock only.
#include <atomic>
#include <cstddef>
#include <deque>

#include "platform/sound/wave_out.h"

namespace platform::sound {

// The device thread sets WHDR_DONE while the program's thread reads the
// flags: both go through an atomic view of the field.
inline std::atomic_ref<DWORD> HeaderFlags(WAVEHDR* header) { return std::atomic_ref<DWORD>(header->dwFlags); }

// Where a device's reports go: a function with its instance data, or a
// window through the window layer's poster, or nowhere.
struct ReportTarget {
  HWAVEOUT Handle = 0;
  WAVEOUTPROC Proc = nullptr;
  DWORD_PTR Instance = 0;
  HWND Window = 0;
  WindowPoster Poster = nullptr;
};

// On the backend's own thread: its reports to windows wait, in order, until
// it calls SendReports once it has let go of the lock. A window's thread
// woken by a report at once takes the lock to write the next buffer, and
// would otherwise wait there for the reporting thread. A report made on any
// other thread sends those waiting first.
void DeferReports();
void SendReports();

struct QueuedBuffer {
  WAVEHDR* Header;
  const char* Data;
  DWORD Length;
  DWORD Written = 0;             // of its bytes, taken by the backend
  unsigned long long Start = 0;  // bytes of the device's sound since the last reset before its first, once written
  unsigned long long End = 0;    // bytes of the device's sound up to its last, once all written
};

class WaveQueue {
 public:
  explicit WaveQueue(const ReportTarget& target) : Target(target) {}

  // Appends a prepared header that is not queued; refused with the reason
  // once the device has died.
  MMRESULT Append(WAVEHDR* header);
  // Every buffer back at once, in order (a reset, or the device's death).
  void HandBack();
  // Reports, in order, every buffer written whole whose end has played.
  void ReportPlayed(unsigned long long played);

  // The device plays no more: buffers written from now on wait, to come
  // back with the others once the reason is known (Fail).
  void Stall() { State = Stalled; }
  // The device has died: every buffer comes back, and writes are refused
  // with `why` from now on.
  void Fail(MMRESULT why);
  bool Dead() const { return State != Alive; }

  bool Empty() const { return Buffers.empty(); }
  // The backend has taken every buffer whole.
  bool AllWritten() const { return Unwritten == Buffers.size(); }

  ReportTarget Target;
  std::deque<QueuedBuffer> Buffers;
  std::size_t Unwritten = 0;  // the first buffer not yet all written

 private:
  void Report(WAVEHDR* header) const;

  enum { Alive, Stalled, Failed } State = Alive;
  MMRESULT Failure = MMSYSERR_NODRIVER;
};

}  // namespace platform::sound
