#pragma once
// Private to the libpulse backend (sound_server.cpp, pulse_*.cpp): the
// state of the one connection to the sound server, and the device list it
// keeps.
//
// How the device stands on libpulse: one connection to the server (a
// pa_context on a pa_mainloop that a thread of our own runs) serves the device list
// and every open device. The loop's thread runs every callback; the
// program's thread takes the loop's lock only for a few calls that never
// wait on the server, and waits for an answer (a connection, the device
// list, a new stream) on a condition of its own with a deadline, so that a
// frozen or vanished server costs a call at most CallBound. The reports
// (a callback function, or a message posted to a window) are the only way
// from the loop's thread to the program.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/wave_out.h"

namespace platform::pulse {

using Clock = std::chrono::steady_clock;

// The longest a call from the program's thread waits on the server.
constexpr auto CallBound = std::chrono::milliseconds(200);
// Reconnection after the server went away: the first try at once, then
// each wait twice the last, up to the longest.
constexpr int FirstRetryMs = 100;
constexpr int LongestRetryMs = 2000;

struct Sink {
  std::string Name;
  std::string Description;
  WORD Channels = 1;
  bool Present = false;
};

class PulseStream;  // an open device's stream (pulse_stream.cpp)

struct DevicesWatcher {
  WaveOutDevicesProc Proc;
  DWORD_PTR Instance;
  bool operator==(const DevicesWatcher&) const = default;
};

// Everything below is touched under the loop's lock only.
struct Sound {
  pa_mainloop* Loop = nullptr;
  // The loop's lock: the loop's thread holds it but while it polls.
  std::mutex LoopMutex;
  std::thread LoopThread;
  pa_mainloop_api* Api = nullptr;
  pa_context* Context = nullptr;
  bool Ready = false;            // connected, and the device list read once on this connection
  unsigned Attempt = 0;          // connections tried
  unsigned AttemptFailed = 0;    // the last attempt that ended without becoming ready
  unsigned AttemptWaited = 0;    // the last attempt a call waited for in vain
  pa_time_event* Retry = nullptr;
  int RetryMs = FirstRetryMs;
  bool Listing = false;
  bool ListAgain = false;
  std::string DefaultSink;
  std::vector<Sink> Listed;  // the server's answer being gathered
  std::vector<Sink> Sinks;   // by device number
  std::vector<PulseStream*> Open;  // the open devices' streams, and those that linger
  std::vector<DevicesWatcher> Watchers;
  std::string ApplicationName = "";
  std::string ApplicationId = "";
  std::string IconName = "";
  std::string MediaRole = "";
  std::string Title = "";

  // Wakes the program's thread when it waits for an answer.
  std::mutex AnswerMutex;
  std::condition_variable Answered;
  unsigned long long Answers = 0;
};

// The connection's state, made at the first use and never destroyed.
Sound& TheSound();
// Wakes the program's thread when it waits for an answer.
void Answer();

class LoopLock {
 public:
  LoopLock() { TheSound().LoopMutex.lock(); }
  ~LoopLock() { TheSound().LoopMutex.unlock(); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;
};

// On the program's thread, not holding the loop's lock: waits until
// `ready` (checked under the lock) holds or the deadline passes.
template <class Ready>
bool WaitFor(Ready ready, Clock::time_point deadline) {
  Sound& s = TheSound();
  for (;;) {
    unsigned long long seen;
    {
      std::lock_guard lock(s.AnswerMutex);
      seen = s.Answers;
    }
    {
      LoopLock lock;
      if (ready()) return true;
    }
    std::unique_lock lock(s.AnswerMutex);
    if (!s.Answered.wait_until(lock, deadline, [&] { return s.Answers != seen; })) return false;
  }
}

// The properties that say who plays: the application's for the
// connection, and the title too for a stream.
pa_proplist* Properties(bool stream);

// On the program's thread: the loop, made at the first call. False when
// it cannot run.
bool EnsureLoop();

// On the program's thread: the device list as far as the server could
// tell within the bound. A lost connection is tried again at once,
// whatever the back-off says; each attempt is waited for once only, so
// that a frozen server costs one call the bound, not every call.
bool AwaitList();

// What the connection does to an open device (pulse_stream.cpp): when it
// is lost, the device's stream goes with it and its queue comes back; at
// exit, once the loop's thread has ended, the stream is let go.
void ConnectionLost(PulseStream& stream);
// The device list has been read anew: an open device whose output is no
// longer listed ends.
void OutputsListed();
void LoopEnded(PulseStream& stream);
// Closed devices whose streams still play out their fades, under the
// loop's lock: whether there are any, and the latest each may take.
bool AnyLingering();
Clock::time_point LingerDeadline();

}  // namespace platform::pulse
