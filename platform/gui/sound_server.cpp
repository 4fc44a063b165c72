/*
 * Keeps the connection to the sound server alive and answers the wave-output queries from a cached
 * device list. On the loop's thread, Connect leads through ContextChanged to List, whose two
 * questions end in SinkListed and Merge; a failure goes through Lost and a timer back to Connect.
 * The program's thread enters through AwaitList, which may wait for that chain, and then reads the
 * list under LoopLock. Device numbers are indexes into a list that does not shrink, so a number
 * handed out keeps its meaning.
 */
#include "platform/gui/sound_server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/gui/messages.h"

namespace platform::pulse {

Sound& TheSound() {
  static Sound* sound = new Sound;  // never destroyed: the loop's thread may outlive static destructors
  return *sound;
}

// The count changes under the mutex before the wake-up. WaitFor notes the count before it tests
// its condition, so an answer arriving between that test and the wait is still noticed.
void Answer() {
  Sound& s = TheSound();
  {
    std::lock_guard lock(s.answerMutex);
    ++s.answers;
  }
  s.answered.notify_all();
}

// The caller owns the returned list and must free it.
pa_proplist* Properties(bool stream) {
  Sound& s = TheSound();
  pa_proplist* p = pa_proplist_new();
  auto set = [p](const char* key, const std::string& value) {
    if (!value.empty()) pa_proplist_sets(p, key, value.c_str());
  };
  set(PA_PROP_APPLICATION_NAME, s.applicationName);
  set(PA_PROP_APPLICATION_ID, s.applicationId);
  set(PA_PROP_APPLICATION_ICON_NAME, s.iconName);
  if (stream) {
    set(PA_PROP_MEDIA_ROLE, s.mediaRole);
    set(PA_PROP_MEDIA_NAME, s.title.empty() ? std::string("Playback") : s.title);
  }
  return p;
}

namespace {

void Connect();
void Lost();
void ScheduleRetry();

// The device list, numbered for the whole run: the first list puts the
// default output first; later ones keep every known output's number,
// append new ones and mark the missing as gone.
void Merge() {
  Sound& s = TheSound();
  bool appended = false;
  if (s.sinks.empty()) {
    // Only the default output moves; the others keep the server's order.
    std::stable_partition(s.listed.begin(), s.listed.end(),
                          [&](const Sink& k) { return k.name == s.defaultSink; });
    s.sinks = s.listed;
    appended = !s.sinks.empty();
  } else {
    // With A and B known as 0 and 1, an answer of B and C leaves A at 0 but absent, refreshes B at
    // 1 and adds C as 2.
    for (Sink& known : s.sinks) known.present = false;
    for (const Sink& k : s.listed) {
      auto it = std::find_if(s.sinks.begin(), s.sinks.end(), [&](const Sink& x) { return x.name == k.name; });
      if (it != s.sinks.end()) {
        *it = k;
      } else {
        s.sinks.push_back(k);
        appended = true;
      }
    }
  }
  s.listed.clear();
  if (appended) {
    // Only a new output is announced; one that vanishes or comes back under its old number is not.
    for (HWND w : s.watchers) PostMessage(w, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  }
}

void List();

// Called once per output with eol 0, then a last time with eol positive at the end of the list or
// negative on an error. The strings in info last only for the call, so they are copied.
void SinkListed(pa_context*, const pa_sink_info* info, int eol, void*) {
  Sound& s = TheSound();
  if (eol == 0 && info) {
    Sink k;
    k.name = info->name ? info->name : "";
    k.description = info->description ? info->description : k.name;
    k.channels = static_cast<WORD>(std::clamp<int>(info->sample_spec.channels, 1, 2));
    k.present = true;
    s.listed.push_back(std::move(k));
    return;
  }
  s.listing = false;
  // After an error the old list and the ready flag stay as they were.
  if (eol > 0) {
    Merge();
    s.ready = true;
    Answer();
  }
  s.listed.clear();
  // A change was reported while this list was being read, so it may already be stale. List()
  // clears the flag, as listing is false by now.
  if (s.listAgain) List();
}

void ServerListed(pa_context* c, const pa_server_info* info, void*) {
  Sound& s = TheSound();
  // Stored before the outputs are asked for, because Merge needs it when the first list is
  // complete.
  s.defaultSink = info && info->default_sink_name ? info->default_sink_name : "";
  s.listed.clear();
  if (pa_operation* o = pa_context_get_sink_info_list(c, SinkListed, nullptr)) {
    pa_operation_unref(o);
  } else {
    s.listing = false;
  }
}

// Asks for the list again; one question at a time.
void List() {
  Sound& s = TheSound();
  // Notes a repeat if a question is under way and clears the note otherwise. Ten changes during
  // one listing thus cost one further listing, not ten.
  s.listAgain = s.listing;
  if (s.listing || !s.context) return;
  s.listing = true;
  if (pa_operation* o = pa_context_get_server_info(s.context, ServerListed, nullptr)) {
    pa_operation_unref(o);
  } else {
    s.listing = false;
  }
}

void Changed(pa_context*, pa_subscription_event_type_t, uint32_t, void*) { List(); }

void ContextChanged(pa_context* c, void*) {
  Sound& s = TheSound();
  // Ignores a context that is no longer the current one.
  if (c != s.context) return;
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
      s.retryMs = FirstRetryMs;
      pa_context_set_subscribe_callback(c, Changed, nullptr);
      const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
      // Subscribes before asking for the list, so that a change made during the listing is
      // reported too.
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
  // The event is freed, so the pointer must be cleared before Connect, which would free it again.
  TheSound().retry = nullptr;
  if (!TheSound().context) Connect();
}

// The connection is gone: every open stream with it. Tries again later.
void Lost() {
  Sound& s = TheSound();
  // A copy, so that the walk stays valid even if ConnectionLost changes the list of open devices.
  const std::vector<Device*> open = s.open;
  for (Device* d : open) ConnectionLost(*d);
  if (s.context) {
    // The callbacks go first: disconnecting reports the terminated state, which would enter Lost
    // again through ContextChanged.
    pa_context_set_state_callback(s.context, nullptr, nullptr);
    pa_context_set_subscribe_callback(s.context, nullptr, nullptr);
    pa_context_disconnect(s.context);
    pa_context_unref(s.context);
  }
  s.context = nullptr;
  // Tested before ready is cleared: an attempt that had become ready and was lost later does not
  // count as failed.
  if (!s.ready) s.attemptFailed = s.attempt;
  s.ready = false;
  s.listing = false;
  s.listAgain = false;
  for (Sink& k : s.sinks) k.present = false;
  // Needs the context to be null already, since no retry is scheduled while one exists.
  ScheduleRetry();
  Answer();
}

void ScheduleRetry() {
  Sound& s = TheSound();
  if (s.retry || s.context) return;
  struct timeval tv;
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, static_cast<pa_usec_t>(s.retryMs) * 1000);
  s.retry = s.api->time_new(s.api, &tv, RetryDue, nullptr);
  // Successive waits are 100, 200, 400, 800, 1600 and then 2000 ms, until a connection becomes
  // ready and resets them.
  s.retryMs = std::min(s.retryMs * 2, LongestRetryMs);
}

void Connect() {
  Sound& s = TheSound();
  if (s.context) return;
  // A call from the program can get here before the timer is due; its pending retry is then
  // dropped.
  if (s.retry) {
    s.api->time_free(s.retry);
    s.retry = nullptr;
  }
  // Attempts count from 1, so the initial 0 in attemptFailed and attemptWaited matches none of
  // them.
  ++s.attempt;
  pa_proplist* properties = Properties(false);
  s.context = pa_context_new_with_proplist(s.api, s.applicationName.empty() ? nullptr : s.applicationName.c_str(),
                                           properties);
  pa_proplist_free(properties);
  if (!s.context) {
    s.attemptFailed = s.attempt;
    ScheduleRetry();
    return;
  }
  pa_context_set_state_callback(s.context, ContextChanged, nullptr);
  if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) Lost();
}

// At exit: the loop's thread ends first, then the streams and the connection.
void Stop() {
  Sound& s = TheSound();
  pa_threaded_mainloop_stop(s.loop);
  // The loop's thread has ended: nothing runs a callback any more.
  for (Device* d : s.open) LoopEnded(*d);
  if (s.context) {
    // Without this the disconnect would run Lost, which schedules a retry on the stopped loop.
    pa_context_set_state_callback(s.context, nullptr, nullptr);
    pa_context_disconnect(s.context);
    pa_context_unref(s.context);
    s.context = nullptr;
  }
}

}  // namespace

bool EnsureLoop() {
  Sound& s = TheSound();
  if (s.loop) return true;
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  if (!loop) return false;
  pa_threaded_mainloop_set_name(loop, "qeltone-sound");
  s.api = pa_threaded_mainloop_get_api(loop);
  if (pa_threaded_mainloop_start(loop) < 0) {
    pa_threaded_mainloop_free(loop);
    return false;
  }
  // Set only once the thread runs, so a non-null loop means a started one. After a failure it
  // stays null and the next call tries again.
  s.loop = loop;
  std::atexit([] { Stop(); });
  return true;
}

// True means only that the loop runs; the list may still be empty or old.
bool AwaitList() {
  if (!EnsureLoop()) return false;
  Sound& s = TheSound();
  unsigned attempt;
  {
    LoopLock lock;
    if (!s.context) Connect();
    attempt = s.attempt;
    if (s.ready || s.attemptWaited == attempt || s.attemptFailed == attempt) return true;
  }
  // Waits without the loop's lock, which the callbacks need to make progress. The comparison is >=
  // because a retry may have begun and failed meanwhile: waiting for attempt 3, a failure of 4
  // ends the wait too.
  if (!WaitFor([&] { return s.ready || s.attemptFailed >= attempt; }, Clock::now() + CallBound)) {
    LoopLock lock;
    s.attemptWaited = attempt;
  }
  return true;
}

}  // namespace platform::pulse

using namespace platform::pulse;

void platform::NotifyWaveOutDevices(HWND window, bool notify) {
  if (!EnsureLoop()) return;
  LoopLock lock;
  auto& w = TheSound().watchers;
  // Removing first keeps a window from being listed twice when it registers again.
  std::erase(w, window);
  if (notify) w.push_back(window);
}

void platform::SetSoundIdentity(const char* applicationName, const char* applicationId, const char* iconName,
                                const char* mediaRole) {
  Sound& s = TheSound();
  auto assign = [&] {
    s.applicationName = applicationName ? applicationName : "";
    s.applicationId = applicationId ? applicationId : "";
    s.iconName = iconName ? iconName : "";
    s.mediaRole = mediaRole ? mediaRole : "";
  };
  // Before the loop exists there is no lock to take and no second thread to guard against.
  if (!s.loop) {
    assign();
    return;
  }
  LoopLock lock;
  assign();
  // A connection already up is told the new names; one made later reads them in Connect.
  if (s.context && pa_context_get_state(s.context) == PA_CONTEXT_READY) {
    pa_proplist* p = Properties(false);
    if (pa_operation* o = pa_context_proplist_update(s.context, PA_UPDATE_REPLACE, p, nullptr, nullptr)) {
      pa_operation_unref(o);
    }
    pa_proplist_free(p);
  }
}

UINT waveOutGetNumDevs() {
  if (!AwaitList()) return 0;
  LoopLock lock;
  // Outputs that are gone count too, because they keep their numbers.
  return static_cast<UINT>(TheSound().sinks.size());
}

MMRESULT waveOutGetDevCaps(UINT device, WAVEOUTCAPS* caps, UINT size) {
  if (!caps || size == 0) return MMSYSERR_INVALPARAM;
  if (!AwaitList()) return MMSYSERR_NODRIVER;
  WAVEOUTCAPS result{};
  {
    LoopLock lock;
    const auto& sinks = TheSound().sinks;
    if (sinks.empty()) return MMSYSERR_NODRIVER;
    if (device >= sinks.size()) return MMSYSERR_BADDEVICEID;
    const Sink& k = sinks[device];
    result.vDriverVersion = 0x0100;
    // Cut to the field, never through a UTF-8 sequence.
    std::size_t n = std::min<std::size_t>(k.description.size(), MAXPNAMELEN - 1);
    // If the cut falls on the second byte of a two-byte letter, n steps back by one and the letter
    // is dropped whole.
    if (n < k.description.size()) {
      while (n > 0 && (static_cast<unsigned char>(k.description[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(result.szPname, k.description.data(), n);
    result.szPname[n] = '\0';
    result.wChannels = k.channels;
  }
  // A caller passing a smaller size gets just the leading part of the structure.
  std::memcpy(caps, &result, std::min<std::size_t>(size, sizeof result));
  return MMSYSERR_NOERROR;
}
