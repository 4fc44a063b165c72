#pragma once
// Private to platform/gui: the one connection to the sound server behind
// wave output, and the device list it keeps.
//
// How the device stands on libpulse: one connection to the server (a
// pa_context on a pa_threaded_mainloop of our own) serves the device list
// and every open device. The loop's thread runs every callback; the
// program's thread takes the loop's lock only for a few calls that never
// wait on the server, and waits for an answer (a connection, the device
// list, a new stream) on a condition of its own with a deadline, so that a
// frozen or vanished server costs a call at most CallBound. PostMessage is
// the only way from the loop's thread to the program.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/wave_out.h"

namespace platform::pulse {

using Clock = std::chrono::steady_clock;

// The longest a call from the program's thread waits on the server.
constexpr auto CallBound = std::chrono::milliseconds(200);
// Reconnection after the server went away: the first try at once, then
// each wait twice the last, up to the longest.
constexpr int FirstRetryMs = 100;
constexpr int LongestRetryMs = 2000;

struct Sink {
  std::string name;
  std::string description;
  WORD channels = 1;
  bool present = false;
};

struct Device;  // an open device and its stream (wave_out.cpp)

// Everything below is touched under the loop's lock only.
struct Sound {
  pa_threaded_mainloop* loop = nullptr;
  pa_mainloop_api* api = nullptr;
  pa_context* context = nullptr;
  bool ready = false;            // connected, and the device list read once on this connection
  unsigned attempt = 0;          // connections tried
  unsigned attemptFailed = 0;    // the last attempt that ended without becoming ready
  unsigned attemptWaited = 0;    // the last attempt a call waited for in vain
  pa_time_event* retry = nullptr;
  int retryMs = FirstRetryMs;
  bool listing = false;
  bool listAgain = false;
  std::string defaultSink;
  std::vector<Sink> listed;  // the server's answer being gathered
  std::vector<Sink> sinks;   // by device number
  std::vector<Device*> open;
  std::vector<HWND> watchers;
  std::string applicationName = "";
  std::string applicationId = "";
  std::string iconName = "";
  std::string mediaRole = "";
  std::string title = "";

  // Wakes the program's thread when it waits for an answer.
  std::mutex answerMutex;
  std::condition_variable answered;
  unsigned long long answers = 0;
};

// The connection's state, made at the first use and never destroyed.
Sound& TheSound();
// Wakes the program's thread when it waits for an answer.
void Answer();

class LoopLock {
 public:
  LoopLock() { pa_threaded_mainloop_lock(TheSound().loop); }
  ~LoopLock() { pa_threaded_mainloop_unlock(TheSound().loop); }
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
      std::lock_guard lock(s.answerMutex);
      seen = s.answers;
    }
    {
      LoopLock lock;
      if (ready()) return true;
    }
    std::unique_lock lock(s.answerMutex);
    if (!s.answered.wait_until(lock, deadline, [&] { return s.answers != seen; })) return false;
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

// What the connection does to an open device (wave_out.cpp): when it is
// lost, the device's stream goes with it and its queue comes back; at exit,
// once the loop's thread has ended, the stream is let go.
void ConnectionLost(Device& device);
void LoopEnded(Device& device);

}  // namespace platform::pulse
