#include "platform/sound/pulse_stream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "platform/sound/pulse_connection.h"

// A device plays its queue through one stream: the loop writes from the
// queue whenever the server asks for more, so the sound goes on while the
// program's thread is busy. A buffer is reported once the stream's timing
// (its read index less the sink's latency) has passed its last byte.
// Everything here runs under the loop's lock.

namespace platform::pulse {

namespace {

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

// A reset fades what the server still holds rather than cut it: a step
// from the tone's level to 0 is a click, in headphones and in a hearing
// test alike. 5 ms of falling raised cosine (cos^2), the ramp used to gate
// test tones without a click: too short to be heard as a fade, so that Stop
// and a Refresh still feel immediate, yet its spectrum stays within a few
// hundred hertz of the tone, and its last millisecond is under a tenth of
// the level.
constexpr unsigned FadeMs = 5;
// The fade begins this far past where the server reads now, as far as its
// timing tells: the server reads on before the rewrite reaches it (more so
// on a loaded machine), and what it has read plays as it was. On a server
// that reads ahead in steps (PipeWire's quantum, 1024 frames by default,
// 2048 at most) at least StepLeadMs past one step; as long as the steps are
// not known, the longest.
constexpr unsigned FadeLeadMs = 20;
constexpr unsigned StepLeadMs = 12;
constexpr auto UnknownReadStep = std::chrono::microseconds(46440);
constexpr auto LongestReadStep = std::chrono::milliseconds(100);
// After the fade has played by the server's timing: the sink's own buffer.
constexpr auto FadeSlack = std::chrono::milliseconds(30);
// The longest a closed device's stream lingers for its fade to play out.
constexpr auto LingerBound = std::chrono::milliseconds(500);
// A stream ended by the server while the connection stays: how long to
// wait for the connection to go too before its output counts as gone.
constexpr auto GoneGrace = std::chrono::milliseconds(500);

using sound::QueuedBuffer;

// A stream given up on before the server answered: ended once it does.
void EndWhenReady(pa_stream* stream, void*) {
  if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
}

}  // namespace

// One open device's stream.
class PulseStream final : public sound::WaveStream {
 public:
  PulseStream(const sound::ReportTarget& target, const WAVEFORMATEX& format) : WaveStream(target) {
    SampleSpec.format = PA_SAMPLE_S16LE;
    SampleSpec.rate = format.nSamplesPerSec;
    SampleSpec.channels = static_cast<uint8_t>(format.nChannels);
    BytesPerSecond = format.nAvgBytesPerSec;
  }

  pa_sample_spec SampleSpec{};
  unsigned BytesPerSecond = 0;
  pa_stream* Stream = nullptr;
  pa_time_event* Timer = nullptr;
  bool Ready = false;
  // Once the stream has failed or the server has gone, nothing plays any
  // more (Queue.Dead()) and the queue comes back with the reason as
  // waveOutWrite tells it: MMSYSERR_BADDEVICEID when the output went away,
  // MMSYSERR_NODRIVER when the server did. While GoneTimer runs, why is not
  // yet clear.
  std::string SinkName;
  pa_time_event* GoneTimer = nullptr;
  unsigned long long Written = 0;  // of the sound since the last reset
  unsigned long long KnownPlayed = 0;  // as far as known, never going back
  unsigned long long Resets = 0;
  // Once the stream has drained, its clock stops short of the end by the
  // sink's latency: what is left plays out in real time. (An underrun is
  // no such sign: PipeWire reports one while it holds back a partial
  // quantum, which plays only with the drain.)
  bool IsDry = false;
  Clock::time_point DryAt;
  unsigned long long DryPlayed = 0;
  pa_operation* Drain = nullptr;
  unsigned long long DrainResets = 0;
  unsigned long long DrainWritten = 0;
  // The stream has drained (also by a drain asked for before a reset) or
  // was flushed. PipeWire pads the last quantum and counts the padding as
  // read, so more sound goes where the server reads now, not after what we
  // wrote, or its start would be lost.
  bool AtReadIndex = false;
  // The report timer: how far the last look got, and how long to wait more.
  static constexpr pa_usec_t MinimumWaitUs = 2000;
  static constexpr pa_usec_t LongestWaitUs = 250000;
  unsigned long long TimerPlayed = 0;
  pa_usec_t IdleWaitUs = MinimumWaitUs;
  // The fade of the last reset: its gains (Q15, falling), what of the old
  // sound the server still holds beyond it, and when it will have played.
  std::vector<std::int32_t> FadeGains;
  std::vector<char> FadeBuffer;
  bool Faded = false;
  unsigned long long StaleBytes = 0;
  Clock::time_point FadeHeardBy;
  long long LastReadIndex = 0;
  bool LastReadIndexSeen = false;
  bool ReadStepSeen = false;
  unsigned long long ReadStep = 0;
  // A closed device whose stream plays out its fade.
  pa_time_event* LingerTimer = nullptr;
  Clock::time_point LingerUntil;

  ~PulseStream() override {
    Detach();
    if (LingerTimer) TheSound().Api->time_free(LingerTimer);
    if (GoneTimer) TheSound().Api->time_free(GoneTimer);
  }

  unsigned long long Bytes(Clock::duration d) const {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return us <= 0 ? 0 : static_cast<unsigned long long>(us) * BytesPerSecond / 1000000ull;
  }

  void CancelDrain() {
    if (Drain) {
      pa_operation_cancel(Drain);
      pa_operation_unref(Drain);
    }
    Drain = nullptr;
  }

  // Ends the stream and forgets it; its callbacks never come again.
  void Detach() {
    Sound& s = TheSound();
    if (Timer) s.Api->time_free(Timer);
    Timer = nullptr;
    CancelDrain();
    if (Stream) {
      pa_stream_set_state_callback(Stream, nullptr, nullptr);
      pa_stream_set_write_callback(Stream, nullptr, nullptr);
      pa_stream_set_latency_update_callback(Stream, nullptr, nullptr);
      const pa_stream_state_t state = pa_stream_get_state(Stream);
      if (state == PA_STREAM_READY) pa_stream_disconnect(Stream);
      if (state == PA_STREAM_CREATING) pa_stream_set_state_callback(Stream, EndWhenReady, nullptr);
      pa_stream_unref(Stream);  // the connection keeps it until it has ended
    }
    Stream = nullptr;
    Ready = false;
  }

  // The stream is gone: the queue comes back, so that the program's ring drains.
  void Die(MMRESULT why) {
    if (GoneTimer) TheSound().Api->time_free(GoneTimer);
    GoneTimer = nullptr;
    Detach();
    Queue.Fail(why);
    Answer();
  }

  // The server ended the stream while the connection stays: its output
  // went away, or the server is shutting down (which removes its outputs
  // first). The queue comes back once that is clear, or at once with the
  // connection's loss.
  void Ended() {
    Sound& s = TheSound();
    if (!s.Context || pa_context_get_state(s.Context) != PA_CONTEXT_READY) return Die(MMSYSERR_NODRIVER);
    Detach();
    Queue.Stall();
    const auto wait = static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(GoneGrace).count());
    GoneTimer = pa_context_rttime_new(s.Context, pa_rtclock_now() + wait, &PulseStream::GoneDue, this);
    if (!GoneTimer) Die(SinkFailure());
  }

  // Why a stream that the server ended while it answers has gone.
  MMRESULT SinkFailure() const {
    for (const Sink& k : TheSound().Sinks) {
      if (k.Name == SinkName) return k.Present ? MMSYSERR_ERROR : MMSYSERR_BADDEVICEID;
    }
    return MMSYSERR_BADDEVICEID;
  }

  static void GoneDue(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* self) {
    auto* d = static_cast<PulseStream*>(self);
    api->time_free(e);
    d->GoneTimer = nullptr;
    d->Die(d->SinkFailure());
  }

  bool Start(const std::string& sink) {
    Sound& s = TheSound();
    SinkName = sink;
    FadeGains.resize(std::max(1u, SampleSpec.rate * FadeMs / 1000));
    for (std::size_t i = 0; i < FadeGains.size(); ++i) {
      const double x = (static_cast<double>(i) + 0.5) / static_cast<double>(FadeGains.size());
      const double c = std::cos(std::numbers::pi / 2 * x);
      FadeGains[i] = static_cast<std::int32_t>(std::lround(32768 * c * c));
    }
    pa_proplist* properties = Properties(true);
    pa_channel_map map;
    pa_channel_map_init_auto(&map, SampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);
    Stream = pa_stream_new_with_proplist(s.Context, nullptr, &SampleSpec, &map, properties);  // named by media.name
    pa_proplist_free(properties);
    if (!Stream) return false;
    pa_stream_set_state_callback(Stream, &PulseStream::StateChanged, this);
    pa_stream_set_write_callback(Stream, &PulseStream::WriteRequested, this);
    pa_stream_set_latency_update_callback(Stream, &PulseStream::TimingUpdated, this);
    auto bytes = [this](unsigned ms) {
      return static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(ms) * 1000, &SampleSpec));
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
    if (pa_stream_connect_playback(Stream, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
      pa_stream_unref(Stream);
      Stream = nullptr;
      return false;
    }
    Timer = pa_context_rttime_new(s.Context, PA_USEC_INVALID, &PulseStream::TimerDue, this);
    return true;
  }

  static void StateChanged(pa_stream* stream, void* self) {
    auto* d = static_cast<PulseStream*>(self);
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY:
        d->Ready = true;
        d->Pump();
        Answer();
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        d->Ended();
        break;
      default:
        break;
    }
  }

  static void WriteRequested(pa_stream*, size_t, void* self) { static_cast<PulseStream*>(self)->Pump(); }

  // Every timing update: where the server reads, for the steps it reads in.
  static void TimingUpdated(pa_stream* stream, void* self) {
    const pa_timing_info* t = pa_stream_get_timing_info(stream);
    if (t && !t->read_index_corrupt) static_cast<PulseStream*>(self)->NoteReadIndex(t->read_index);
  }


  static void TimerDue(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<PulseStream*>(self)->Pump();  // reports, and tops up
  }

  static void Drained(pa_stream*, int success, void* self) {
    auto* d = static_cast<PulseStream*>(self);
    if (d->Drain) pa_operation_unref(d->Drain);
    d->Drain = nullptr;
    if (d->DrainResets != d->Resets) {
      d->AtReadIndex = true;  // what the server held before the reset has gone
    } else if (success && d->DrainWritten == d->Written) {
      d->AtReadIndex = true;
      d->Dry();
    }
    d->Pump();  // a drain asked for before more came: ask again
  }

  void Dry() {
    if (IsDry) return;
    IsDry = true;
    DryPlayed = Played();
    DryAt = Clock::now();
    ReportPlayed();
  }

  // Of the sound since the last reset, how much has been played.
  unsigned long long Played() {
    unsigned long long p = KnownPlayed;
    if (IsDry) p = std::max(p, DryPlayed + Bytes(Clock::now() - DryAt));
    const pa_timing_info* t = Ready ? pa_stream_get_timing_info(Stream) : nullptr;
    pa_usec_t usec = 0;
    if (t && !t->write_index_corrupt && !t->read_index_corrupt && pa_stream_get_time(Stream, &usec) == 0) {
      const auto at = static_cast<long long>(pa_usec_to_bytes(usec, &SampleSpec));
      const long long ahead = std::max(0ll, static_cast<long long>(t->write_index) - at);
      if (static_cast<unsigned long long>(ahead) < Written) p = std::max(p, Written - ahead);
    }
    KnownPlayed = std::min(p, Written);
    return KnownPlayed;
  }

  // The steps in which the server reads: the greatest common divisor of
  // how far its read index has moved between the looks at it. PipeWire
  // reads a graph quantum at a time, ahead of the time its timing gives;
  // PulseAudio's steps shrink to a frame, its sink's buffer being told.
  void NoteReadIndex(long long readIndex) {
    if (readIndex == LastReadIndex) return;
    const auto moved = static_cast<unsigned long long>(std::llabs(readIndex - LastReadIndex));
    ReadStep = ReadStepSeen ? std::gcd(ReadStep, moved) : moved;
    ReadStepSeen = LastReadIndexSeen;
    LastReadIndexSeen = true;
    LastReadIndex = readIndex;
  }

  // How far past the time the server's timing gives a rewrite must begin
  // so that the server has not read it yet.
  unsigned long long FadeLead() const {
    const unsigned long long step = ReadStepSeen ? ReadStep : Bytes(UnknownReadStep);
    return std::max(Bytes(std::chrono::milliseconds(FadeLeadMs)),
                    Bytes(std::chrono::milliseconds(StepLeadMs)) + std::min(step, Bytes(LongestReadStep)));
  }

  // The queue's next bytes, `room` at most, go to the server as one write
  // into a block of the library's memory, however the buffers fall: a
  // request costs one copy and one message, not one per buffer it touches.
  // A block holds 64 KiB at most, so a larger request takes more than one.
  // Takes what it wrote from `room`; true when that was something.
  bool WriteQueued(std::size_t& room) {
    std::size_t wanted = 0;
    for (std::size_t i = Queue.Unwritten; i < Queue.Buffers.size() && wanted < room; ++i) {
      wanted += Queue.Buffers[i].Length - Queue.Buffers[i].Written;
    }
    wanted = std::min(wanted, room);
    void* block = nullptr;
    std::size_t size = wanted;
    if (wanted > 0 && (pa_stream_begin_write(Stream, &block, &size) < 0 || !block)) return false;
    size = std::min(size, wanted);
    for (std::size_t i = Queue.Unwritten, copied = 0; copied < size; ++i) {
      const QueuedBuffer& e = Queue.Buffers[i];
      const std::size_t n = std::min<std::size_t>(size - copied, e.Length - e.Written);
      std::memcpy(static_cast<char*>(block) + copied, e.Data + e.Written, n);
      copied += n;
    }
    const pa_seek_mode_t seek = AtReadIndex ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
    if (size > 0 && pa_stream_write(Stream, block, size, nullptr, 0, seek) < 0) {
      pa_stream_cancel_write(Stream);
      return false;
    }
    if (size > 0 && AtReadIndex) {
      // Our copy of the write index is unknown until the server says.
      if (pa_operation* o = pa_stream_update_timing_info(Stream, nullptr, nullptr)) pa_operation_unref(o);
      AtReadIndex = false;
    }
    std::size_t left = size;
    while (!Queue.AllWritten()) {
      QueuedBuffer& e = Queue.Buffers[Queue.Unwritten];
      const std::size_t n = std::min<std::size_t>(left, e.Length - e.Written);
      if (e.Written == 0 && n > 0) e.Start = Written;
      e.Written += static_cast<DWORD>(n);
      Written += n;
      left -= n;
      if (e.Written < e.Length) break;
      e.End = Written;
      ++Queue.Unwritten;
    }
    room -= size;
    return size > 0;
  }

  // Writes what the server asks for, then sees to the reports.
  void Pump() {
    if (!Ready) return;
    std::size_t room = pa_stream_writable_size(Stream);
    if (room == static_cast<std::size_t>(-1)) room = 0;
    // A drain asked for before the last reset still stands at the server
    // (cancelling it only forgets its answer): PipeWire pads the quantum
    // where it ends and reads on past it, so sound written meanwhile would
    // lose its start, and it would answer a drain asked for meanwhile before
    // that had played. The new sound waits for its answer, then goes where
    // the server reads.
    const bool drainBeforeReset = Drain && DrainResets != Resets;
    bool wrote = false;
    while (!drainBeforeReset && WriteQueued(room)) wrote = true;
    if (wrote) IsDry = false;
    // The queue is all with the server: have it play to the end, even
    // short of its prebuffer, and the last partial quantum too (PipeWire
    // holds that back until the stream drains).
    if (Queue.AllWritten() && Written > KnownPlayed && !Drain && !IsDry &&
        (DrainResets != Resets || DrainWritten != Written)) {
      DrainResets = Resets;
      DrainWritten = Written;
      Drain = pa_stream_drain(Stream, &PulseStream::Drained, this);
    }
    ReportPlayed();
  }

  // Reports every buffer played and sets the timer for the next.
  void ReportPlayed() {
    if (!Ready || Queue.Empty() || Queue.Unwritten == 0) {
      if (Timer) TheSound().Api->time_restart(Timer, nullptr);
      return;
    }
    unsigned long long now = Played();
    // The end of the sound counts as played only once the stream has
    // drained: PipeWire's clock runs on while it holds back the last
    // partial quantum, which it plays with the drain.
    if (Drain && DrainResets == Resets && DrainWritten == Written && now >= Written && Written > 0) now = Written - 1;
    Queue.ReportPlayed(now);
    if (!Timer) return;
    // While more of the queue waits for the server, its next request (a
    // block's room, once a block has played) comes first and reports: a
    // timer of its own would wake the loop once more per block. The ring
    // holds enough that a report up to a request late costs nothing.
    if (Queue.Unwritten == 0 || !Queue.AllWritten()) {
      TheSound().Api->time_restart(Timer, nullptr);
      return;
    }
    // While the server's clock stands still (frozen, or not started),
    // look again ever more rarely rather than spin.
    IdleWaitUs = now > TimerPlayed ? MinimumWaitUs : std::min(IdleWaitUs * 2, LongestWaitUs);
    TimerPlayed = now;
    const unsigned long long left = Queue.Buffers.front().End - now;
    const pa_usec_t wait = left * 1000000ull / BytesPerSecond + IdleWaitUs;
    if (TheSound().Context) pa_context_rttime_restart(TheSound().Context, Timer, pa_rtclock_now() + wait);
  }

  // The server copies what is written: a buffer needs nothing before.
  MMRESULT Prepare(WAVEHDR*) override { return MMSYSERR_NOERROR; }

  // On the program's thread. Only a stream that has had all of its queue
  // is fed at once: one with more queued than the server wants is fed by
  // the loop at its next request; waking the loop for it would cost a
  // wake-up per buffer.
  void Fed() override { Pump(); }

  // On the program's thread, before the queue comes back: nothing waits
  // for the server. What the server holds is faded out where it reads (or
  // dropped at once, when its timing does not tell where that is); what is
  // written next follows the fade.
  void Reset() override {
    if (!FadeOut()) {
      Faded = false;
      // PipeWire's graph may read on between the flush and the next sound,
      // which would then lose its start: it goes where the server reads.
      AtReadIndex = true;
      if (Ready) {
        if (pa_operation* o = pa_stream_flush(Stream, nullptr, nullptr)) pa_operation_unref(o);
        if (pa_operation* o = pa_stream_update_timing_info(Stream, nullptr, nullptr)) pa_operation_unref(o);
      }
    }
    ++Resets;
    Written = 0;
    KnownPlayed = 0;
    TimerPlayed = 0;
    IsDry = false;
    // A drain asked for before says nothing about what comes after the
    // reset, but it stands at the server: the next sound waits for its
    // answer (Pump), and the next drain is asked anew after it. Nothing is
    // left to report.
    if (Timer) TheSound().Api->time_restart(Timer, nullptr);
  }

  // Rewrites the sound the server holds from a little past where it reads
  // with the same sound falling to silence. The write goes to an absolute
  // index: the server then asks again for what the rewrite took back
  // (a relative seek backwards would leave its accounting short). What
  // follows the fade at the server is old sound, overwritten by the next
  // writes or by silence at the close. False when there is nothing to fade
  // or the timing does not say where.
  bool FadeOut() {
    if (!Ready || AtReadIndex || FadeGains.empty()) return false;
    if (Written == 0) return Faded;  // nothing since the last fade, which stands
    const pa_timing_info* t = pa_stream_get_timing_info(Stream);
    pa_usec_t usec = 0;
    if (!t || t->write_index_corrupt || pa_stream_get_time(Stream, &usec) != 0) return false;
    using Index = long long;  // in the stream's bytes, as the server counts them
    const auto frame = static_cast<Index>(pa_frame_size(&SampleSpec));
    const auto written = static_cast<Index>(Written);
    const Index base = t->write_index - written;  // our first byte since the reset
    const auto reading = static_cast<Index>(pa_usec_to_bytes(usec + t->sink_usec, &SampleSpec));
    Index from = reading + static_cast<Index>(FadeLead()) - base;
    if (!Queue.Empty()) from = std::max(from, static_cast<Index>(Queue.Buffers.front().Start));
    from = std::max<Index>(from, 0);
    from -= from % frame;
    if (from >= written) return false;
    const Index length = std::min(static_cast<Index>(FadeGains.size()) * frame, written - from);
    // Silence follows the fade: the server's timing can lag its reader by
    // more than the lead, and what comes next must not start where it has
    // read already (the server drops that). The lead's part for a server
    // that reads in quanta is no lag, so the silence is half the lead of a
    // server that reads frame by frame: a Refresh's new sound comes within
    // 50 ms of the call on both kinds, and outlasts a lag past the lead by
    // the fade and 10 ms.
    Index pad = static_cast<Index>(Bytes(std::chrono::milliseconds(FadeLeadMs))) / 2;
    pad -= pad % frame;
    FadeBuffer.assign(static_cast<std::size_t>(length + pad), 0);
    for (const QueuedBuffer& e : Queue.Buffers) {
      const auto start = static_cast<Index>(e.Start);
      const Index begin = std::max(from, start);
      const Index end = std::min(from + length, start + static_cast<Index>(e.Written));
      if (begin < end) {
        std::memcpy(FadeBuffer.data() + (begin - from), e.Data + (begin - start),
                    static_cast<std::size_t>(end - begin));
      }
    }
    const std::size_t channels = SampleSpec.channels;
    for (std::size_t i = 0; 2 * i < static_cast<std::size_t>(length); ++i) {
      std::int16_t sample;
      std::memcpy(&sample, FadeBuffer.data() + 2 * i, 2);
      sample = static_cast<std::int16_t>((sample * FadeGains[i / channels]) >> 15);
      std::memcpy(FadeBuffer.data() + 2 * i, &sample, 2);
    }
    if (pa_stream_write(Stream, FadeBuffer.data(), FadeBuffer.size(), nullptr, base + from, PA_SEEK_ABSOLUTE) < 0) {
      return false;
    }
    Faded = true;
    StaleBytes = static_cast<unsigned long long>(std::max<Index>(written - from - length - pad, 0));
    const Index ahead = std::max<Index>(base + from + length - reading, 0);
    const pa_usec_t heardIn = pa_bytes_to_usec(static_cast<uint64_t>(ahead), &SampleSpec) + t->sink_usec;
    FadeHeardBy = Clock::now() + std::chrono::microseconds(heardIn) + FadeSlack;
    return true;
  }

  // At the close, after a reset: the old sound beyond the fade becomes
  // silence (a server that drains would play it), and the stream stays
  // until the fade has played, at most LingerBound. False when it need not.
  bool Linger(pa_time_event_cb_t done) {
    const auto now = Clock::now();
    if (!Ready || !Faded || FadeHeardBy <= now) return false;
    if (Written == 0 && StaleBytes > 0) {
      FadeBuffer.assign(StaleBytes, 0);
      pa_stream_write(Stream, FadeBuffer.data(), FadeBuffer.size(), nullptr, 0, PA_SEEK_RELATIVE);
    }
    LingerUntil = std::min(FadeHeardBy, now + LingerBound);
    const auto wait =
        static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(LingerUntil - now).count());
    LingerTimer = pa_context_rttime_new(TheSound().Context, pa_rtclock_now() + wait, done, this);
    return LingerTimer != nullptr;
  }

  void SetTitle(const std::string& title) {
    if (!Ready) return;
    pa_proplist* p = pa_proplist_new();
    pa_proplist_sets(p, PA_PROP_MEDIA_NAME, title.c_str());
    if (pa_operation* o = pa_stream_proplist_update(Stream, PA_UPDATE_REPLACE, p, nullptr, nullptr)) {
      pa_operation_unref(o);
    }
    pa_proplist_free(p);
  }
};

void ConnectionLost(PulseStream& stream) { stream.Die(MMSYSERR_NODRIVER); }

void OutputsListed() {
  // A server need not end a stream whose output went (PipeWire's does so
  // only when it is written to): the list tells.
  const std::vector<PulseStream*> open = TheSound().Open;
  for (PulseStream* d : open) {
    if (!d->Queue.Dead() && d->Ready && d->SinkFailure() == MMSYSERR_BADDEVICEID) d->Ended();
  }
}
void LoopEnded(PulseStream& stream) { stream.Detach(); }

namespace {

// Closed devices whose streams play out their fades; under the loop's
// lock. Never destroyed, like the open ones.
auto& lingering = *new std::vector<std::unique_ptr<PulseStream>>;

void LingerDone(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* d = static_cast<PulseStream*>(self);
  std::erase(TheSound().Open, d);
  std::erase_if(lingering, [d](const std::unique_ptr<PulseStream>& x) { return x.get() == d; });
  Answer();
}

}  // namespace

bool AnyLingering() { return !lingering.empty(); }

Clock::time_point LingerDeadline() {
  Clock::time_point last = Clock::now();
  for (const auto& d : lingering) last = std::max(last, d->LingerUntil);
  return last;
}

MMRESULT OpenStream(UINT device, const WAVEFORMATEX& format, const sound::ReportTarget& target,
                    std::unique_ptr<sound::WaveStream>* stream) {
  const auto deadline = Clock::now() + CallBound;
  if (!AwaitList()) return MMSYSERR_NODRIVER;
  Sound& s = TheSound();
  auto opened = std::make_unique<PulseStream>(target, format);
  PulseStream* d = opened.get();
  {
    LoopLock lock;
    if (s.Sinks.empty()) return MMSYSERR_NODRIVER;
    if (device >= s.Sinks.size()) return MMSYSERR_BADDEVICEID;
    if (!s.Ready) return MMSYSERR_NODRIVER;
    if (!s.Sinks[device].Present) return MMSYSERR_BADDEVICEID;  // unplugged: its number stays, it does not open
    if (!d->Start(s.Sinks[device].Name)) return MMSYSERR_NODRIVER;
    s.Open.push_back(d);
  }
  const bool started =
      WaitFor([d] { return d->Ready || d->Queue.Dead(); }, std::max(deadline, Clock::now() + CallBound / 4));
  LoopLock lock;
  if (!started || !d->Ready) {
    std::erase(s.Open, d);
    opened.reset();  // under the lock: its timers are the loop's
    return MMSYSERR_NODRIVER;
  }
  *stream = std::move(opened);
  return MMSYSERR_NOERROR;
}

void CloseStream(std::unique_ptr<sound::WaveStream> stream) {
  std::unique_ptr<PulseStream> d(static_cast<PulseStream*>(stream.release()));
  if (d->Linger(&LingerDone)) {
    lingering.push_back(std::move(d));
    return;
  }
  std::erase(TheSound().Open, d.get());
}

void RetitleStreams(const std::string& title) {
  for (PulseStream* d : TheSound().Open) d->SetTitle(title);
}

}  // namespace platform::pulse
