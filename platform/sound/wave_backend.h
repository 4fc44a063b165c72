#pragma once
// Private to platform/sound: what wave output asks of the sound system
// beneath it. The waveOut functions keep the rules every device follows
// (handles, the headers' flags, what a write, a reset and a close do) and
// one queue per open device (wave_queue.h); a backend plays the queues and
// says which outputs there are. The program plays through the sound server
// (sound_server.h); a test may put another in its place.
#include <memory>
#include <string>

#include "platform/sound/wave_out.h"
#include "platform/sound/wave_queue.h"

namespace platform::sound {

// What the backend knows of one device number, read at once.
struct WaveOutputState {
  UINT Count = 0;          // device numbers given so far
  bool Answering = false;  // the server answers and has listed its outputs
  bool Known = false;      // the number is one of them
  // When Known: the output, whether it is there now, and whether it is the
  // server's default.
  std::string Name;
  std::string Description;
  WORD Channels = 1;
  bool Present = false;
  bool Default = false;
};

// The sound of one open device. It plays its queue, reports what has
// played, and hands the queue back when it dies (WaveQueue::Fail). Every
// member runs under the backend's lock.
class WaveStream {
 public:
  explicit WaveStream(const ReportTarget& target) : Queue(target) {}
  virtual ~WaveStream() = default;
  WaveStream(const WaveStream&) = delete;
  WaveStream& operator=(const WaveStream&) = delete;

  // What the device does to a buffer before it is first written; on the
  // program's thread, not under the lock.
  virtual MMRESULT Prepare(WAVEHDR* header) = 0;
  // A buffer has been appended to a queue that the stream had taken whole.
  virtual void Fed() = 0;
  // Just before the queue hands every buffer back: what the stream still
  // plays ends (at most a short fade), and what is written next plays
  // after that.
  virtual void Reset() = 0;

  WaveQueue Queue;
};

class WaveBackend {
 public:
  virtual ~WaveBackend() = default;

  // The lock under which the queues and streams are touched; the backend's
  // own threads report under it too.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

  // False when the sound system cannot run at all (then there is no device).
  virtual bool Output(UINT device, WaveOutputState* state) = 0;
  virtual void WatchOutputs(WaveOutDevicesProc proc, DWORD_PTR instance, bool watch) = 0;
  virtual void SetIdentity(const std::string& applicationName, const std::string& applicationId,
                           const std::string& iconName, const std::string& mediaRole) = 0;
  virtual void SetTitle(const std::string& title) = 0;

  // Opens `device` for a checked 16-bit PCM format, not holding the lock.
  // MMSYSERR_BADDEVICEID for a number beyond the list or an output that has
  // gone; MMSYSERR_NODRIVER when the server does not answer.
  virtual MMRESULT Open(UINT device, const WAVEFORMATEX& format, const ReportTarget& target,
                        std::unique_ptr<WaveStream>* stream) = 0;
  // Under the lock, the queue empty: the stream is the backend's again. It
  // may play out what it holds for a moment before it ends.
  virtual void Close(std::unique_ptr<WaveStream> stream) = 0;
};

class BackendLock {
 public:
  explicit BackendLock(WaveBackend& backend) : Held(backend) { Held.Lock(); }
  ~BackendLock() { Held.Unlock(); }
  BackendLock(const BackendLock&) = delete;
  BackendLock& operator=(const BackendLock&) = delete;

 private:
  WaveBackend& Held;
};

// The backend wave output plays through: the sound server's unless another
// was put in its place.
WaveBackend& TheWaveBackend();
// Before the first wave-output call, or once every device is closed;
// nullptr puts the sound server back.
void UseWaveBackend(WaveBackend* backend);

}  // namespace platform::sound
