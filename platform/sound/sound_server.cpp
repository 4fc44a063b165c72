#include "platform/sound/sound_server.h"

#include <poll.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include "platform/sound/pulse_connection.h"
#include "platform/sound/pulse_stream.h"

namespace platform::pulse {

Sound& TheSound() {
  static Sound* sound = new Sound;  // never destroyed: the loop's thread may outlive static destructors
  return *sound;
}

void Answer() {
  Sound& s = TheSound();
  {
    std::lock_guard lock(s.AnswerMutex);
    ++s.Answers;
  }
  s.Answered.notify_all();
}

pa_proplist* Properties(bool stream) {
  Sound& s = TheSound();
  pa_proplist* p = pa_proplist_new();
  auto set = [p](const char* key, const std::string& value) {
    if (!value.empty()) pa_proplist_sets(p, key, value.c_str());
  };
  set(PA_PROP_APPLICATION_NAME, s.ApplicationName);
  set(PA_PROP_APPLICATION_ID, s.ApplicationId);
  set(PA_PROP_APPLICATION_ICON_NAME, s.IconName);
  if (!stream) {
    // The tone's bytes go through the connection's socket, not shared
    // memory: at 88 KB/s the copy costs next to nothing, while the shared
    // memory's own traffic from the server (its ring's signals, the blocks
    // it lets go) woke the sound thread 17 times a second against 11
    // without, on PulseAudio 16.
    pa_proplist_sets(p, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
  } else {
    set(PA_PROP_MEDIA_ROLE, s.MediaRole);
    set(PA_PROP_MEDIA_NAME, s.Title.empty() ? std::string("Playback") : s.Title);
  }
  return p;
}

namespace {

void Connect();
void Lost();
void ScheduleRetry();

// The device list, numbered for the whole run: the first list puts the
// default output first; later ones keep every known output's number,
// append new ones and mark the missing as gone. The watchers hear of new
// outputs and of known ones gone or back.
void Merge() {
  Sound& s = TheSound();
  std::vector<bool> present;
  for (const Sink& k : s.Sinks) present.push_back(k.Present);
  bool appended = false;
  if (s.Sinks.empty()) {
    std::stable_partition(s.Listed.begin(), s.Listed.end(),
                          [&](const Sink& k) { return k.Name == s.DefaultSink; });
    s.Sinks = s.Listed;
    appended = !s.Sinks.empty();
  } else {
    for (Sink& known : s.Sinks) known.Present = false;
    for (const Sink& k : s.Listed) {
      auto it = std::find_if(s.Sinks.begin(), s.Sinks.end(), [&](const Sink& x) { return x.Name == k.Name; });
      if (it != s.Sinks.end()) {
        *it = k;
      } else {
        s.Sinks.push_back(k);
        appended = true;
      }
    }
  }
  s.Listed.clear();
  bool changed = appended;
  for (std::size_t i = 0; i < present.size(); ++i) changed = changed || present[i] != s.Sinks[i].Present;
  if (changed) {
    OutputsListed();
    for (const DevicesWatcher& w : s.Watchers) w.Proc(w.Instance);
  }
}

void List();

void SinkListed(pa_context*, const pa_sink_info* info, int eol, void*) {
  Sound& s = TheSound();
  if (eol == 0 && info) {
    Sink k;
    k.Name = info->name ? info->name : "";
    k.Description = info->description ? info->description : k.Name;
    k.Channels = static_cast<WORD>(std::clamp<int>(info->sample_spec.channels, 1, 2));
    k.Present = true;
    s.Listed.push_back(std::move(k));
    return;
  }
  s.Listing = false;
  if (eol > 0) {
    Merge();
    s.Ready = true;
    Answer();
  }
  s.Listed.clear();
  if (s.ListAgain) List();
}

void ServerListed(pa_context* c, const pa_server_info* info, void*) {
  Sound& s = TheSound();
  s.DefaultSink = info && info->default_sink_name ? info->default_sink_name : "";
  s.Listed.clear();
  if (pa_operation* o = pa_context_get_sink_info_list(c, SinkListed, nullptr)) {
    pa_operation_unref(o);
  } else {
    s.Listing = false;
  }
}

// Asks for the list again; one question at a time.
void List() {
  Sound& s = TheSound();
  s.ListAgain = s.Listing;
  if (s.Listing || !s.Context) return;
  s.Listing = true;
  if (pa_operation* o = pa_context_get_server_info(s.Context, ServerListed, nullptr)) {
    pa_operation_unref(o);
  } else {
    s.Listing = false;
  }
}

void Changed(pa_context*, pa_subscription_event_type_t, uint32_t, void*) { List(); }

void ContextChanged(pa_context* c, void*) {
  Sound& s = TheSound();
  if (c != s.Context) return;
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
      s.RetryMs = FirstRetryMs;
      pa_context_set_subscribe_callback(c, Changed, nullptr);
      const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
      if (pa_operation* o = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(o);
      List();
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      Lost();
      break;
    default:
      break;
  }
}

void RetryDue(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void*) {
  api->time_free(e);
  TheSound().Retry = nullptr;
  if (!TheSound().Context) Connect();
}

// The connection is gone: every open stream with it. Tries again later.
void Lost() {
  Sound& s = TheSound();
  const std::vector<PulseStream*> open = s.Open;
  for (PulseStream* d : open) ConnectionLost(*d);
  if (s.Context) {
    pa_context_set_state_callback(s.Context, nullptr, nullptr);
    pa_context_set_subscribe_callback(s.Context, nullptr, nullptr);
    pa_context_disconnect(s.Context);
    pa_context_unref(s.Context);
  }
  s.Context = nullptr;
  if (!s.Ready) s.AttemptFailed = s.Attempt;
  s.Ready = false;
  s.Listing = false;
  s.ListAgain = false;
  for (Sink& k : s.Sinks) k.Present = false;
  ScheduleRetry();
  Answer();
}

void ScheduleRetry() {
  Sound& s = TheSound();
  if (s.Retry || s.Context) return;
  struct timeval tv;
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, static_cast<pa_usec_t>(s.RetryMs) * 1000);
  s.Retry = s.Api->time_new(s.Api, &tv, RetryDue, nullptr);
  s.RetryMs = std::min(s.RetryMs * 2, LongestRetryMs);
}

void Connect() {
  Sound& s = TheSound();
  if (s.Context) return;
  if (s.Retry) {
    s.Api->time_free(s.Retry);
    s.Retry = nullptr;
  }
  ++s.Attempt;
  pa_proplist* properties = Properties(false);
  s.Context = pa_context_new_with_proplist(s.Api, s.ApplicationName.empty() ? nullptr : s.ApplicationName.c_str(),
                                           properties);
  pa_proplist_free(properties);
  if (!s.Context) {
    s.AttemptFailed = s.Attempt;
    ScheduleRetry();
    return;
  }
  pa_context_set_state_callback(s.Context, ContextChanged, nullptr);
  if (pa_context_connect(s.Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) Lost();
}

// At exit: the fades of closed devices play out (within their bound), then
// the loop's thread ends, then the streams and the connection go.
void Stop() {
  Sound& s = TheSound();
  Clock::time_point deadline;
  {
    LoopLock lock;
    deadline = LingerDeadline();
  }
  WaitFor([] { return !AnyLingering(); }, deadline);
  {
    LoopLock lock;
    pa_mainloop_quit(s.Loop, 0);
  }
  s.LoopThread.join();
  // The loop's thread has ended: nothing runs a callback any more.
  for (PulseStream* d : s.Open) LoopEnded(*d);
  if (s.Context) {
    pa_context_set_state_callback(s.Context, nullptr, nullptr);
    pa_context_disconnect(s.Context);
    pa_context_unref(s.Context);
    s.Context = nullptr;
  }
}

// The loop's lock is let go while it polls, as libpulse's threaded loop
// does; and only then go the reports it made meanwhile, so that the
// program's thread, woken by one, does not find the lock still held.
int PollUnlocked(pollfd* fds, unsigned long count, int timeout, void*) {
  Sound& s = TheSound();
  s.LoopMutex.unlock();
  sound::SendReports();
  const int ready = poll(fds, count, timeout);
  s.LoopMutex.lock();
  return ready;
}

// The loop's thread, until Stop.
void RunLoop(pa_mainloop* loop) {
  // Signals go to the program's thread.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  pthread_setname_np(pthread_self(), "qeltone-sound");
  sound::DeferReports();
  {
    std::lock_guard lock(TheSound().LoopMutex);
    pa_mainloop_run(loop, nullptr);
  }
  sound::SendReports();  // those of its last round
}

}  // namespace

bool EnsureLoop() {
  Sound& s = TheSound();
  if (s.Loop) return true;
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_mainloop_set_poll_func(loop, PollUnlocked, nullptr);
  s.Api = pa_mainloop_get_api(loop);
  try {
    s.LoopThread = std::thread(RunLoop, loop);
  } catch (const std::system_error&) {
    s.Api = nullptr;
    pa_mainloop_free(loop);
    return false;
  }
  s.Loop = loop;
  std::atexit([] { Stop(); });
  return true;
}

bool AwaitList() {
  if (!EnsureLoop()) return false;
  Sound& s = TheSound();
  unsigned attempt;
  {
    LoopLock lock;
    if (!s.Context) Connect();
    attempt = s.Attempt;
    if (s.Ready || s.AttemptWaited == attempt || s.AttemptFailed == attempt) return true;
  }
  if (!WaitFor([&] { return s.Ready || s.AttemptFailed >= attempt; }, Clock::now() + CallBound)) {
    LoopLock lock;
    s.AttemptWaited = attempt;
  }
  return true;
}

}  // namespace platform::pulse

namespace platform::sound {

namespace {

using namespace platform::pulse;

class SoundServerBackend final : public WaveBackend {
 public:
  void Lock() override { TheSound().LoopMutex.lock(); }
  void Unlock() override { TheSound().LoopMutex.unlock(); }

  bool Output(UINT device, WaveOutputState* state) override {
    if (!AwaitList()) return false;
    LoopLock lock;
    const Sound& s = TheSound();
    *state = WaveOutputState{};
    state->Count = static_cast<UINT>(s.Sinks.size());
    state->Answering = s.Ready;
    state->Known = device < s.Sinks.size();
    if (state->Known) {
      const Sink& k = s.Sinks[device];
      state->Name = k.Name;
      state->Description = k.Description;
      state->Channels = k.Channels;
      state->Present = k.Present;
      state->Default = k.Present && k.Name == s.DefaultSink;
    }
    return true;
  }

  void WatchOutputs(WaveOutDevicesProc proc, DWORD_PTR instance, bool watch) override {
    if (!EnsureLoop()) return;
    LoopLock lock;
    auto& w = TheSound().Watchers;
    const DevicesWatcher watcher{proc, instance};
    std::erase(w, watcher);
    if (watch) w.push_back(watcher);
  }

  void SetIdentity(const std::string& applicationName, const std::string& applicationId, const std::string& iconName,
                   const std::string& mediaRole) override {
    Sound& s = TheSound();
    auto assign = [&] {
      s.ApplicationName = applicationName;
      s.ApplicationId = applicationId;
      s.IconName = iconName;
      s.MediaRole = mediaRole;
    };
    if (!s.Loop) {
      assign();
      return;
    }
    LoopLock lock;
    assign();
    if (s.Context && pa_context_get_state(s.Context) == PA_CONTEXT_READY) {
      pa_proplist* p = Properties(false);
      if (pa_operation* o = pa_context_proplist_update(s.Context, PA_UPDATE_REPLACE, p, nullptr, nullptr)) {
        pa_operation_unref(o);
      }
      pa_proplist_free(p);
    }
  }

  void SetTitle(const std::string& title) override {
    Sound& s = TheSound();
    if (!s.Loop) {
      s.Title = title;
      return;
    }
    LoopLock lock;
    if (s.Title == title) return;
    s.Title = title;
    RetitleStreams(title);
  }

  MMRESULT Open(UINT device, const WAVEFORMATEX& format, const ReportTarget& target,
                std::unique_ptr<WaveStream>* stream) override {
    return OpenStream(device, format, target, stream);
  }

  void Close(std::unique_ptr<WaveStream> stream) override { CloseStream(std::move(stream)); }
};

}  // namespace

WaveBackend& SoundServer() {
  static auto* backend = new SoundServerBackend;
  return *backend;
}

}  // namespace platform::sound
