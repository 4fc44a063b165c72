#include "platform/gui/wave_out.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gui/messages.h"

// How the device stands on libpulse: one connection to the server (a
// pa_context on a pa_threaded_mainloop of our own) serves the device list
// and every open device. The loop's thread runs every callback; the
// program's thread takes the loop's lock only for a few calls that never
// wait on the server, and waits for an answer (a connection, the device
// list, a new stream) on a condition of its own with a deadline, so that a
// frozen or vanished server costs a call at most CallBound. PostMessage is
// the only way from the loop's thread to the program.
//
// A device plays its queue through one stream: the loop writes from the
// queue whenever the server asks for more, so the sound goes on while the
// program's thread is busy. A buffer is reported once the stream's timing
// (its read index less the sink's latency) has passed its last byte.

namespace {

using Clock = std::chrono::steady_clock;

// The longest a call from the program's thread waits on the server.
constexpr auto CallBound = std::chrono::milliseconds(200);
// Reconnection after the server went away: the first try at once, then
// each wait twice the last, up to the longest.
constexpr int FirstRetryMs = 100;
constexpr int LongestRetryMs = 2000;

// Stream buffer, in milliseconds of sound. The server asks for more once
// one block of the program's ring (92.9 ms) is free, and the loop tops the
// stream up as well whenever it wakes to report a buffer. The target is
// two requests plus a short sink buffer: with latency adjustment the
// server keeps (target - 2 x request) / 2 = 40 ms in the sink, which
// bounds what a sink that cannot rewind still plays after a reset (a
// flush), well within one device period. The rest of the 650 ms ring
// waits in our queue, so a reset drops it at once, and the loop has over
// 170 ms to answer a request on a loaded machine. (With twice the request
// and target, PipeWire now and then lost the start of the sound written
// after a flush.) The stream starts once one block is queued (the
// prebuffer); a shorter sound is started by the drain that follows the end
// of the queue.
constexpr unsigned BlockMs = 93;
constexpr unsigned RequestMs = BlockMs;
constexpr unsigned SinkMs = 40;
constexpr unsigned TargetMs = 2 * RequestMs + 2 * SinkMs;
constexpr unsigned MaximumMs = 2 * TargetMs;

std::atomic_ref<DWORD> Flags(WAVEHDR* header) { return std::atomic_ref<DWORD>(header->dwFlags); }

struct Sink {
  std::string name;
  std::string description;
  WORD channels = 1;
  bool present = false;
};

struct Entry {
  WAVEHDR* header;
  const char* data;
  DWORD length;
  DWORD written = 0;
  unsigned long long end = 0;  // bytes of this stream's sound up to its last, once all written
};

struct Device;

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

Sound& TheSound() {
  static Sound* sound = new Sound;  // never destroyed: the loop's thread may outlive static destructors
  return *sound;
}

void Answer() {
  Sound& s = TheSound();
  {
    std::lock_guard lock(s.answerMutex);
    ++s.answers;
  }
  s.answered.notify_all();
}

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

void Connect();
void Lost();
void ScheduleRetry();

// A stream given up on before the server answered: ended once it does.
void EndWhenReady(pa_stream* stream, void*) {
  if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
}

// One open device and its stream.
struct Device {
  HWAVEOUT handle = 0;
  HWND window = 0;
  pa_sample_spec spec{};
  unsigned bytesPerSecond = 0;
  pa_stream* stream = nullptr;
  pa_time_event* timer = nullptr;
  bool ready = false;
  bool dead = false;  // the stream failed, or the server went away: nothing plays any more
  std::deque<Entry> queue;
  std::size_t unwritten = 0;  // the first entry not yet all written
  bool hungry = true;         // the server has had all of the queue
  unsigned long long written = 0;   // of the sound since the last reset
  unsigned long long played = 0;    // as far as known, never going back
  unsigned long long resets = 0;
  // Once the stream has drained, its clock stops short of the end by the
  // sink's latency: what is left plays out in real time. (An underrun is
  // no such sign: PipeWire reports one while it holds back a partial
  // quantum, which plays only with the drain.)
  bool dry = false;
  Clock::time_point dryAt;
  unsigned long long dryPlayed = 0;
  pa_operation* drain = nullptr;
  unsigned long long drainResets = 0;
  unsigned long long drainWritten = 0;
  // The stream has drained or was flushed. PipeWire pads the last quantum
  // and counts the padding as read, so more sound goes where the server
  // reads now, not after what we wrote, or its start would be lost.
  bool atReadIndex = false;
  // The report timer: how far the last look got, and how long to wait more.
  static constexpr pa_usec_t MinimumWaitUs = 2000;
  static constexpr pa_usec_t LongestWaitUs = 250000;
  unsigned long long timerPlayed = 0;
  pa_usec_t idleWaitUs = MinimumWaitUs;

  ~Device() { Detach(); }

  unsigned long long Bytes(Clock::duration d) const {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return us <= 0 ? 0 : static_cast<unsigned long long>(us) * bytesPerSecond / 1000000ull;
  }

  void Report(WAVEHDR* header) {
    Flags(header).fetch_and(~WHDR_INQUEUE);
    Flags(header).fetch_or(WHDR_DONE);
    if (window) PostMessage(window, MM_WOM_DONE, handle, reinterpret_cast<LPARAM>(header));
  }

  // Hands every queued buffer back, in order.
  void ReportAll() {
    for (const Entry& e : queue) Report(e.header);
    queue.clear();
    unwritten = 0;
  }

  void CancelDrain() {
    if (drain) {
      pa_operation_cancel(drain);
      pa_operation_unref(drain);
    }
    drain = nullptr;
  }

  // Ends the stream and forgets it; its callbacks never come again.
  void Detach() {
    Sound& s = TheSound();
    if (timer) s.api->time_free(timer);
    timer = nullptr;
    CancelDrain();
    if (stream) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      const pa_stream_state_t state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) pa_stream_disconnect(stream);
      if (state == PA_STREAM_CREATING) pa_stream_set_state_callback(stream, EndWhenReady, nullptr);
      pa_stream_unref(stream);  // the connection keeps it until it has ended
    }
    stream = nullptr;
    ready = false;
  }

  // The stream is gone: the queue comes back, so that the program's ring drains.
  void Die() {
    Detach();
    dead = true;
    ReportAll();
    Answer();
  }

  bool Start(const std::string& sink) {
    Sound& s = TheSound();
    pa_proplist* properties = Properties(true);
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream = pa_stream_new_with_proplist(s.context, nullptr, &spec, &map, properties);  // named by media.name
    pa_proplist_free(properties);
    if (!stream) return false;
    pa_stream_set_state_callback(stream, &Device::StateChanged, this);
    pa_stream_set_write_callback(stream, &Device::WriteRequested, this);
    auto bytes = [this](unsigned ms) {
      return static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(ms) * 1000, &spec));
    };
    pa_buffer_attr attr{};
    attr.maxlength = bytes(MaximumMs);
    attr.tlength = bytes(TargetMs);
    attr.prebuf = bytes(BlockMs);
    attr.minreq = bytes(RequestMs);
    attr.fragsize = static_cast<uint32_t>(-1);
    // Not moved to another output when this one goes: a device number names one output.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(stream, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
      pa_stream_unref(stream);
      stream = nullptr;
      return false;
    }
    timer = pa_context_rttime_new(s.context, PA_USEC_INVALID, &Device::TimerDue, this);
    return true;
  }

  static void StateChanged(pa_stream* stream, void* self) {
    auto* d = static_cast<Device*>(self);
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY:
        d->ready = true;
        d->Pump();
        Answer();
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        d->Die();
        break;
      default:
        break;
    }
  }

  static void WriteRequested(pa_stream*, size_t, void* self) { static_cast<Device*>(self)->Pump(); }


  static void TimerDue(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<Device*>(self)->Pump();  // reports, and tops up
  }

  static void Drained(pa_stream*, int success, void* self) {
    auto* d = static_cast<Device*>(self);
    if (d->drain) pa_operation_unref(d->drain);
    d->drain = nullptr;
    if (success && d->drainResets == d->resets && d->drainWritten == d->written) {
      d->atReadIndex = true;
      d->Dry();
    }
    d->Pump();  // a drain asked for before more came: ask again
  }

  void Dry() {
    if (dry) return;
    dry = true;
    dryPlayed = Played();
    dryAt = Clock::now();
    ReportPlayed();
  }

  // Of the sound since the last reset, how much has been played.
  unsigned long long Played() {
    unsigned long long p = played;
    if (dry) p = std::max(p, dryPlayed + Bytes(Clock::now() - dryAt));
    const pa_timing_info* t = ready ? pa_stream_get_timing_info(stream) : nullptr;
    pa_usec_t usec = 0;
    if (t && !t->write_index_corrupt && !t->read_index_corrupt && pa_stream_get_time(stream, &usec) == 0) {
      const auto at = static_cast<long long>(pa_usec_to_bytes(usec, &spec));
      const long long ahead = std::max(0ll, static_cast<long long>(t->write_index) - at);
      if (static_cast<unsigned long long>(ahead) < written) p = std::max(p, written - ahead);
    }
    played = std::min(p, written);
    return played;
  }

  // Writes what the server asks for, then sees to the reports.
  void Pump() {
    if (!ready) return;
    std::size_t room = pa_stream_writable_size(stream);
    if (room == static_cast<std::size_t>(-1)) room = 0;
    bool wrote = false;
    while (unwritten < queue.size()) {
      Entry& e = queue[unwritten];
      if (e.written < e.length) {
        if (room == 0) break;
        const std::size_t n = std::min<std::size_t>(room, e.length - e.written);
        const pa_seek_mode_t seek = atReadIndex ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
        if (pa_stream_write(stream, e.data + e.written, n, nullptr, 0, seek) < 0) break;
        if (atReadIndex) {
          // Our copy of the write index is unknown until the server says.
          if (pa_operation* o = pa_stream_update_timing_info(stream, nullptr, nullptr)) pa_operation_unref(o);
          atReadIndex = false;
        }
        e.written += static_cast<DWORD>(n);
        written += n;
        room -= n;
        wrote = true;
        if (e.written < e.length) break;
      }
      e.end = written;
      ++unwritten;
    }
    if (wrote) dry = false;
    hungry = unwritten == queue.size();
    // The queue is all with the server: have it play to the end, even
    // short of its prebuffer, and the last partial quantum too (PipeWire
    // holds that back until the stream drains).
    if (unwritten == queue.size() && written > played && !drain && !dry &&
        (drainResets != resets || drainWritten != written)) {
      drainResets = resets;
      drainWritten = written;
      drain = pa_stream_drain(stream, &Device::Drained, this);
    }
    ReportPlayed();
  }

  // Reports every buffer played and sets the timer for the next.
  void ReportPlayed() {
    if (!ready || queue.empty() || unwritten == 0) {
      if (timer) TheSound().api->time_restart(timer, nullptr);
      return;
    }
    unsigned long long now = Played();
    // The end of the sound counts as played only once the stream has
    // drained: PipeWire's clock runs on while it holds back the last
    // partial quantum, which it plays with the drain.
    if (drain && drainResets == resets && drainWritten == written && now >= written && written > 0) now = written - 1;
    while (unwritten > 0 && queue.front().end <= now) {
      Report(queue.front().header);
      queue.pop_front();
      --unwritten;
    }
    if (!timer) return;
    if (unwritten == 0) {
      TheSound().api->time_restart(timer, nullptr);
      return;
    }
    // While the server's clock stands still (frozen, or not started),
    // look again ever more rarely rather than spin.
    idleWaitUs = now > timerPlayed ? MinimumWaitUs : std::min(idleWaitUs * 2, LongestWaitUs);
    timerPlayed = now;
    const unsigned long long left = queue.front().end - now;
    const pa_usec_t wait = left * 1000000ull / bytesPerSecond + idleWaitUs;
    if (TheSound().context) pa_context_rttime_restart(TheSound().context, timer, pa_rtclock_now() + wait);
  }

  // On the program's thread, under the lock.
  MMRESULT Append(WAVEHDR* header) {
    if (dead) return MMSYSERR_NODRIVER;
    Flags(header).fetch_and(~WHDR_DONE);
    Flags(header).fetch_or(WHDR_INQUEUE);
    queue.push_back(Entry{header, header->lpData, header->lpData ? header->dwBufferLength : 0});
    // A stream with more queued than the server wants is fed by the loop
    // at its next request; waking the loop for it would cost a wake-up per
    // buffer.
    if (hungry) Pump();
    return MMSYSERR_NOERROR;
  }

  // On the program's thread, under the lock: what the server holds is
  // dropped (the flush goes out with the next loop turn, the writes that
  // follow after it), and nothing waits for its answer.
  void Reset() {
    ReportAll();
    hungry = true;
    ++resets;
    written = 0;
    played = 0;
    timerPlayed = 0;
    dry = false;
    // PipeWire's graph may read on between the flush and the next sound,
    // which would then lose its start: it goes where the server reads.
    atReadIndex = true;
    // A drain asked for before ends only with what comes after the reset,
    // so it would say nothing about that: the next one is asked anew.
    CancelDrain();
    if (ready) {
      if (pa_operation* o = pa_stream_flush(stream, nullptr, nullptr)) pa_operation_unref(o);
      if (pa_operation* o = pa_stream_update_timing_info(stream, nullptr, nullptr)) pa_operation_unref(o);
    }
    ReportPlayed();
  }

  void SetTitle(const std::string& title) {
    if (!ready) return;
    pa_proplist* p = pa_proplist_new();
    pa_proplist_sets(p, PA_PROP_MEDIA_NAME, title.c_str());
    if (pa_operation* o = pa_stream_proplist_update(stream, PA_UPDATE_REPLACE, p, nullptr, nullptr)) {
      pa_operation_unref(o);
    }
    pa_proplist_free(p);
  }
};

// The device list, numbered for the whole run: the first list puts the
// default output first; later ones keep every known output's number,
// append new ones and mark the missing as gone.
void Merge() {
  Sound& s = TheSound();
  bool appended = false;
  if (s.sinks.empty()) {
    std::stable_partition(s.listed.begin(), s.listed.end(),
                          [&](const Sink& k) { return k.name == s.defaultSink; });
    s.sinks = s.listed;
    appended = !s.sinks.empty();
  } else {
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
    for (HWND w : s.watchers) PostMessage(w, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  }
}

void List();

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
  if (eol > 0) {
    Merge();
    s.ready = true;
    Answer();
  }
  s.listed.clear();
  if (s.listAgain) List();
}

void ServerListed(pa_context* c, const pa_server_info* info, void*) {
  Sound& s = TheSound();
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
  if (c != s.context) return;
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
      s.retryMs = FirstRetryMs;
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
  TheSound().retry = nullptr;
  if (!TheSound().context) Connect();
}

// The connection is gone: every open stream with it. Tries again later.
void Lost() {
  Sound& s = TheSound();
  const std::vector<Device*> open = s.open;
  for (Device* d : open) d->Die();
  if (s.context) {
    pa_context_set_state_callback(s.context, nullptr, nullptr);
    pa_context_set_subscribe_callback(s.context, nullptr, nullptr);
    pa_context_disconnect(s.context);
    pa_context_unref(s.context);
  }
  s.context = nullptr;
  if (!s.ready) s.attemptFailed = s.attempt;
  s.ready = false;
  s.listing = false;
  s.listAgain = false;
  for (Sink& k : s.sinks) k.present = false;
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
  s.retryMs = std::min(s.retryMs * 2, LongestRetryMs);
}

void Connect() {
  Sound& s = TheSound();
  if (s.context) return;
  if (s.retry) {
    s.api->time_free(s.retry);
    s.retry = nullptr;
  }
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
  for (Device* d : s.open) d->Detach();
  if (s.context) {
    pa_context_set_state_callback(s.context, nullptr, nullptr);
    pa_context_disconnect(s.context);
    pa_context_unref(s.context);
    s.context = nullptr;
  }
}

// On the program's thread: the loop, made at the first call. False when
// it cannot run.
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
  s.loop = loop;
  std::atexit([] { Stop(); });
  return true;
}

// On the program's thread: the device list as far as the server could
// tell within the bound. A lost connection is tried again at once,
// whatever the back-off says; each attempt is waited for once only, so
// that a frozen server costs one call the bound, not every call.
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
  if (!WaitFor([&] { return s.ready || s.attemptFailed >= attempt; }, Clock::now() + CallBound)) {
    LoopLock lock;
    s.attemptWaited = attempt;
  }
  return true;
}

// Touched on the program's thread only. Never destroyed: a device left
// open at exit is closed by the loop's own clean-up.
auto& devices = *new std::unordered_map<HWAVEOUT, std::unique_ptr<Device>>;
HWAVEOUT lastHandle = 0;

Device* Find(HWAVEOUT handle) {
  auto it = devices.find(handle);
  return it == devices.end() ? nullptr : it->second.get();
}

bool HeaderOk(const WAVEHDR* header, UINT size) { return header && size >= sizeof(WAVEHDR); }

}  // namespace

void platform::NotifyWaveOutDevices(HWND window, bool notify) {
  if (!EnsureLoop()) return;
  LoopLock lock;
  auto& w = TheSound().watchers;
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
  if (!s.loop) {
    assign();
    return;
  }
  LoopLock lock;
  assign();
  if (s.context && pa_context_get_state(s.context) == PA_CONTEXT_READY) {
    pa_proplist* p = Properties(false);
    if (pa_operation* o = pa_context_proplist_update(s.context, PA_UPDATE_REPLACE, p, nullptr, nullptr)) {
      pa_operation_unref(o);
    }
    pa_proplist_free(p);
  }
}

void platform::SetSoundTitle(const char* title) {
  Sound& s = TheSound();
  const std::string t = title ? title : "";
  if (!s.loop) {
    s.title = t;
    return;
  }
  LoopLock lock;
  if (s.title == t) return;
  s.title = t;
  for (Device* d : s.open) d->SetTitle(t);
}

UINT waveOutGetNumDevs() {
  if (!AwaitList()) return 0;
  LoopLock lock;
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
    if (n < k.description.size()) {
      while (n > 0 && (static_cast<unsigned char>(k.description[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(result.szPname, k.description.data(), n);
    result.szPname[n] = '\0';
    result.wChannels = k.channels;
  }
  std::memcpy(caps, &result, std::min<std::size_t>(size, sizeof result));
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(HWAVEOUT* out, UINT device, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
  (void)instance;  // only window callbacks exist here, and they carry no instance data
  if (!out || !format) return MMSYSERR_INVALPARAM;
  const DWORD callbackType = flags & CALLBACK_TYPEMASK;
  if (callbackType != CALLBACK_WINDOW && callbackType != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (format->wFormatTag != WAVE_FORMAT_PCM || format->wBitsPerSample != 16 || format->nChannels < 1 ||
      format->nChannels > 2 || format->nBlockAlign != format->nChannels * 2 || format->nSamplesPerSec < 1000 ||
      format->nSamplesPerSec > 192000 || format->nAvgBytesPerSec != format->nSamplesPerSec * format->nBlockAlign) {
    return WAVERR_BADFORMAT;
  }
  if (devices.size() >= 0xFFFE) return MMSYSERR_NOMEM;
  const auto deadline = Clock::now() + CallBound;
  if (!AwaitList()) return MMSYSERR_NODRIVER;
  Sound& s = TheSound();

  auto wave = std::make_unique<Device>();
  Device* d = wave.get();
  d->window = callbackType == CALLBACK_WINDOW ? static_cast<HWND>(callback) : 0;
  d->spec.format = PA_SAMPLE_S16LE;
  d->spec.rate = format->nSamplesPerSec;
  d->spec.channels = static_cast<uint8_t>(format->nChannels);
  d->bytesPerSecond = format->nAvgBytesPerSec;
  {
    LoopLock lock;
    if (s.sinks.empty()) return MMSYSERR_NODRIVER;
    if (device >= s.sinks.size()) return MMSYSERR_BADDEVICEID;
    if (!s.ready) return MMSYSERR_NODRIVER;
    if (!s.sinks[device].present) return MMSYSERR_BADDEVICEID;  // unplugged: its number stays, it does not open
    if (!d->Start(s.sinks[device].name)) return MMSYSERR_NODRIVER;
    s.open.push_back(d);
  }
  const bool started = WaitFor([d] { return d->ready || d->dead; }, std::max(deadline, Clock::now() + CallBound / 4));
  {
    LoopLock lock;
    if (!started || !d->ready) {
      std::erase(s.open, d);
      d->Detach();
      return MMSYSERR_NODRIVER;
    }
  }
  do {
    lastHandle = static_cast<HWAVEOUT>(lastHandle + 1);
  } while (lastHandle == 0 || devices.count(lastHandle));
  {
    LoopLock lock;
    d->handle = lastHandle;
  }
  devices[lastHandle] = std::move(wave);
  *out = lastHandle;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size) {
  if (!Find(device)) return MMSYSERR_INVALHANDLE;
  if (!HeaderOk(header, size)) return MMSYSERR_INVALPARAM;
  if (Flags(header).load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  Flags(header).fetch_or(WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT size) {
  Device* wave = Find(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (!HeaderOk(header, size)) return MMSYSERR_INVALPARAM;
  const DWORD flags = Flags(header).load();
  if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  LoopLock lock;
  return wave->Append(header);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size) {
  if (!Find(device)) return MMSYSERR_INVALHANDLE;
  if (!HeaderOk(header, size)) return MMSYSERR_INVALPARAM;
  if (Flags(header).load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  Flags(header).fetch_and(~WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device) {
  Device* wave = Find(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  LoopLock lock;
  wave->Reset();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
  auto it = devices.find(device);
  if (it == devices.end()) return MMSYSERR_INVALHANDLE;
  {
    LoopLock lock;
    if (!it->second->queue.empty()) return WAVERR_STILLPLAYING;
    std::erase(TheSound().open, it->second.get());
    it->second->Detach();
  }
  devices.erase(it);
  return MMSYSERR_NOERROR;
}
