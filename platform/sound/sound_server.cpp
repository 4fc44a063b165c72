#include "platform/sound/sound_server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>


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
  if (stream) {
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
  const std::vector<Device*> open = s.Open;
  for (Device* d : open) ConnectionLost(*d);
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
  pa_threaded_mainloop_stop(s.Loop);
  // The loop's thread has ended: nothing runs a callback any more.
  for (Device* d : s.Open) LoopEnded(*d);
  if (s.Context) {
    pa_context_set_state_callback(s.Context, nullptr, nullptr);
    pa_context_disconnect(s.Context);
    pa_context_unref(s.Context);
    s.Context = nullptr;
  }
}

}  // namespace

bool EnsureLoop() {
  Sound& s = TheSound();
  if (s.Loop) return true;
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  if (!loop) return false;
  pa_threaded_mainloop_set_name(loop, "qeltone-sound");
  s.Api = pa_threaded_mainloop_get_api(loop);
  if (pa_threaded_mainloop_start(loop) < 0) {
    pa_threaded_mainloop_free(loop);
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

using namespace platform::pulse;

MMRESULT platform::GetWaveOutSink(UINT device, WaveOutSink* sink) {
  if (!sink) return MMSYSERR_INVALPARAM;
  if (!AwaitList()) return MMSYSERR_NODRIVER;
  LoopLock lock;
  const Sound& s = TheSound();
  if (!s.Ready) return MMSYSERR_NODRIVER;
  if (device >= s.Sinks.size()) return MMSYSERR_BADDEVICEID;
  const Sink& k = s.Sinks[device];
  *sink = WaveOutSink{k.Name, k.Description, k.Present, k.Present && k.Name == s.DefaultSink};
  return MMSYSERR_NOERROR;
}

void platform::WatchWaveOutDevices(WaveOutDevicesProc proc, DWORD_PTR instance, bool watch) {
  if (!proc || !EnsureLoop()) return;
  LoopLock lock;
  auto& w = TheSound().Watchers;
  const DevicesWatcher watcher{proc, instance};
  std::erase(w, watcher);
  if (watch) w.push_back(watcher);
}

void platform::SetSoundIdentity(const char* applicationName, const char* applicationId, const char* iconName,
                                const char* mediaRole) {
  Sound& s = TheSound();
  auto assign = [&] {
    s.ApplicationName = applicationName ? applicationName : "";
    s.ApplicationId = applicationId ? applicationId : "";
    s.IconName = iconName ? iconName : "";
    s.MediaRole = mediaRole ? mediaRole : "";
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

bool platform::IsWaveOutDeviceGone(UINT device) {
  if (!AwaitList()) return false;
  LoopLock lock;
  const Sound& s = TheSound();
  return s.Ready && device < s.Sinks.size() && !s.Sinks[device].Present;
}

UINT waveOutGetNumDevs() {
  if (!AwaitList()) return 0;
  LoopLock lock;
  return static_cast<UINT>(TheSound().Sinks.size());
}

MMRESULT waveOutGetDevCaps(UINT device, WAVEOUTCAPS* caps, UINT size) {
  if (!caps || size == 0) return MMSYSERR_INVALPARAM;
  if (!AwaitList()) return MMSYSERR_NODRIVER;
  WAVEOUTCAPS result{};
  {
    LoopLock lock;
    const auto& sinks = TheSound().Sinks;
    if (sinks.empty()) return MMSYSERR_NODRIVER;
    if (device >= sinks.size()) return MMSYSERR_BADDEVICEID;
    const Sink& k = sinks[device];
    result.vDriverVersion = 0x0100;
    // Cut to the field, never through a UTF-8 sequence.
    std::size_t n = std::min<std::size_t>(k.Description.size(), MAXPNAMELEN - 1);
    if (n < k.Description.size()) {
      while (n > 0 && (static_cast<unsigned char>(k.Description[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(result.szPname, k.Description.data(), n);
    result.szPname[n] = '\0';
    result.wChannels = k.Channels;
  }
  std::memcpy(caps, &result, std::min<std::size_t>(size, sizeof result));
  return MMSYSERR_NOERROR;
}
