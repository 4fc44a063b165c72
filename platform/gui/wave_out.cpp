#include "platform/gui/wave_out.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/gui/messages.h"

// How a device plays: every open device has a thread of its own, which
// owns the QAudioSink and feeds it in push mode from the queue, so that the
// sound goes on while the program's thread is busy. The program's thread
// and the device thread share only the queue, under a mutex that either
// side holds for a copy of a few kilobytes at most; the device thread
// touches the program's buffers only under that mutex, so once a reset has
// emptied the queue it never reads them again.
//
// The device thread runs no Qt event loop but a loop of its own that sleeps
// until it is needed: when the next queued buffer will have been played,
// when the server's buffer will want topping up, or when the program wakes
// it (a reset, a write that finds it waiting for data, open and close).
// Qt's pulse sink starts a 20 ms timer of its own on this thread that does
// nothing in push mode; without an event loop it never fires. Events that
// Qt posts to the sink (the server went away) are delivered at every wake.
//
// When a buffer counts as played: its last byte has been handed to the
// sink, and the sink's processed position (the server's read position less
// its latency, which Qt's pulse backend reports) has passed that byte. So
// the report comes after the buffer has reached the loudspeaker's side,
// never while any of it is still only in our queue.

namespace {

using Clock = std::chrono::steady_clock;

// What we ask of the server for each stream. Qt asks it to adjust the
// latency, so the server keeps up to half of it in the sink's own buffer
// (230 ms alone on a sink; a null sink caps it at 50 ms), which it takes
// from the stream in pieces of that size: the stream must be topped up
// once in every such piece. A wake at each buffer's end (93 ms) then leaves
// over 100 ms for a loaded machine to be late. The size does not delay a
// typed frequency (that waits for the ring, whose reports follow the
// played position) nor a reset, which starts a new stream.
constexpr int SinkBufferMs = 500;
// Sleep no longer than this, so that Qt's posted events are seen.
constexpr int IdleWakeMs = 250;
// The server starts a stream once it holds its prebuffer, nearly the
// whole buffer; a sound shorter than that is started by hand once nothing
// more has come for this long.
constexpr int ShortSoundWaitMs = 30;
// The server's default minimum request, which the prebuffer falls short
// of the buffer by.
constexpr int ServerRequestMs = 20;
constexpr int QueueCapacity = 64;
constexpr int StagingBytes = 32768;
// A device thread that does not answer within this long is given up on,
// so that a wedged sound server cannot hang the program.
constexpr int DeviceAnswerMs = 3000;

std::atomic_ref<DWORD> Flags(WAVEHDR* header) { return std::atomic_ref<DWORD>(header->dwFlags); }

QList<QAudioDevice> OutputDevices() {
  // The desktop's default first, then the rest in Qt's order without it.
  QList<QAudioDevice> devices;
  const QAudioDevice defaultDevice = QMediaDevices::defaultAudioOutput();
  if (!defaultDevice.isNull()) devices.append(defaultDevice);
  for (const QAudioDevice& d : QMediaDevices::audioOutputs()) {
    if (!defaultDevice.isNull() && d.id() == defaultDevice.id()) continue;
    devices.append(d);
  }
  return devices;
}

struct QueueEntry {
  WAVEHDR* header;
  const char* data;
  DWORD length;
  DWORD written;           // bytes already copied out for the sink
  unsigned long long end;  // stream position just past its last byte, once all written
};

class WaveDevice {
 public:
  WaveDevice(HWND window, DWORD bytesPerSecond) : window(window), bytesPerSecond(bytesPerSecond) {
    entries.resize(QueueCapacity);
    staging.resize(StagingBytes);
  }

  // Starts the thread and the sink on it.
  MMRESULT Open(const QAudioDevice& device, const QAudioFormat& format) {
    thread.reset(QThread::create([this] { Run(); }));
    thread->start();
    auto result = std::make_shared<MMRESULT>(MMSYSERR_NODRIVER);
    if (!RunOnDevice([this, device, format, result] { *result = StartSink(device, format); })) {
      abandoned = true;
      return MMSYSERR_NODRIVER;
    }
    return *result;
  }

  // Ends the thread. When it does not answer, it and this object are left
  // to themselves (the caller leaks them) rather than hang the caller.
  bool Shutdown() {
    if (abandoned || !thread) return false;
    const bool answered = RunOnDevice([this] {
      if (sink) sink->stop();
      sink.reset();
      io = nullptr;
      quit = true;
    });
    if (!answered) return false;
    return thread->wait(DeviceAnswerMs);
  }

  bool Queued() {
    std::lock_guard lock(queueMutex);
    return count > 0;
  }

  MMRESULT Append(WAVEHDR* header) {
    bool wake;
    {
      std::lock_guard lock(queueMutex);
      if (count == QueueCapacity) return MMSYSERR_NOMEM;
      Flags(header).fetch_and(~WHDR_DONE);
      Flags(header).fetch_or(WHDR_INQUEUE);
      entries[(first + count) % QueueCapacity] =
          QueueEntry{header, header->lpData, header->lpData ? header->dwBufferLength : 0, 0, 0};
      ++count;
      // A device that still has plenty to play sleeps on: its next wake is
      // set already.
      wake = hungry;
      hungry = false;
    }
    if (wake) Wake();
    return MMSYSERR_NOERROR;
  }

  // Hands every queued buffer back in order and has the device thread drop
  // what the sink still holds before it plays anything written from now on.
  void Reset(HWAVEOUT handle) {
    {
      std::lock_guard lock(queueMutex);
      for (int i = 0; i < count; ++i) Report(handle, entries[(first + i) % QueueCapacity].header);
      first = 0;
      count = 0;
      ++generation;
    }
    Wake();
  }

  void SetHandle(HWAVEOUT h) { handle = h; }

  bool abandoned = false;

 private:
  // Runs `work` on the device thread and waits for it, though not for ever.
  // A late run after a timeout is harmless: `work` holds only copies and
  // this object, which a timed-out caller never deletes.
  bool RunOnDevice(std::function<void()> work) {
    auto done = std::make_shared<QSemaphore>();
    {
      std::lock_guard lock(wakeMutex);
      jobs.push_back([work = std::move(work), done] {
        work();
        done->release();
      });
      woken = true;
    }
    wakeCondition.notify_one();
    return done->tryAcquire(1, DeviceAnswerMs);
  }

  void Wake() {
    {
      std::lock_guard lock(wakeMutex);
      woken = true;
    }
    wakeCondition.notify_one();
  }

  // The device thread.
  void Run() {
    Clock::time_point next = Clock::now();
    while (!quit) {
      std::vector<std::function<void()>> work;
      {
        std::unique_lock lock(wakeMutex);
        wakeCondition.wait_until(lock, next, [this] { return woken; });
        woken = false;
        work.swap(jobs);
      }
      QCoreApplication::sendPostedEvents();
      for (auto& job : work) job();
      if (quit) break;
      next = Feed();
    }
  }

  // On the device thread.
  MMRESULT StartSink(const QAudioDevice& device, const QAudioFormat& format) {
    sink = std::make_unique<QAudioSink>(device, format);
    if (!StartStream()) {
      sink.reset();
      return MMSYSERR_NODRIVER;
    }
    return MMSYSERR_NOERROR;
  }

  // On the device thread: a new stream on the sink. Qt keeps the size the
  // server granted as the size to ask for next time, which the server then
  // cuts again; so each stream asks for ours anew.
  bool StartStream() {
    stagedBytes = 0;
    stagedOffset = 0;
    streamBytes = 0;
    dry = false;
    playedBytes = 0;
    started = false;
    shortOfData = false;
    topUpDue = Clock::now();
    waitingSince.reset();
    const qsizetype asked = static_cast<qsizetype>(bytesPerSecond) * SinkBufferMs / 1000;
    sink->setBufferSize(asked);
    io = sink->start();
    if (!io) return false;
    // The server keeps what it did not grant the stream in the sink's own
    // buffer and takes it from the stream in pieces of that size; a stream
    // holding k pieces lasts k of them from a top-up. Half that is the
    // longest sleep between top-ups.
    const qsizetype granted = std::max<qsizetype>(sink->bufferSize(), 1);
    const qsizetype piece = asked > granted ? std::max(asked - granted, granted / 8) : granted / 4;
    const qsizetype lasts = std::max<qsizetype>(granted / piece, 1) * piece;
    topUpEvery = std::chrono::microseconds(static_cast<long long>(lasts) * 500000 / bytesPerSecond);
    const qsizetype request = std::min<qsizetype>(static_cast<qsizetype>(bytesPerSecond) * ServerRequestMs / 1000, asked / 4);
    prebuffer = static_cast<unsigned long long>(std::max<qsizetype>(granted - request, 1));
    return true;
  }

  // On the device thread: restart the sink's stream, which drops what the
  // server still holds of the old one.
  void RestartSink() {
    if (!sink) return;
    sink->reset();
    if (!StartStream()) io = nullptr;
  }

  // On the device thread, at every wake: tops the sink up, reports what
  // has been played, and says when to come back.
  Clock::time_point Feed() {
    const Clock::time_point now = Clock::now();
    const Clock::time_point idle = now + std::chrono::milliseconds(IdleWakeMs);
    if (!sink) return idle;
    if (sink->state() == QAudio::StoppedState) io = nullptr;  // the server went away; the sink closed its stream
    unsigned long long gen;
    {
      std::lock_guard lock(queueMutex);
      gen = generation;
    }
    if (gen != feedGeneration) {
      feedGeneration = gen;
      RestartSink();
    }
    if (!io) return idle;

    ReportPlayed(now);
    // Every write wakes the sound library's thread as well, so a stream
    // that is well stocked is topped up only at the last wake before its
    // top-up is due, or once half its buffer is free; one that ran out of
    // data is topped up at once.
    bool more = !shortOfData;
    const bool stocked = started && !shortOfData && stagedBytes == 0 && sink->bytesFree() < sink->bufferSize() / 2;
    if (!stocked || topUpDue <= std::max(now, NextEnd(now))) {
      more = true;
      while (WriteStaged()) {
        const qsizetype free = sink->bytesFree();
        if (free <= 0) break;
        more = Stage(std::min<qsizetype>(free, StagingBytes));
        if (!more) break;
      }
      shortOfData = !more;
      topUpDue = now + topUpEvery;
    }
    Clock::time_point next = std::min({topUpDue, idle, NextEnd(now)});
    if (!started) next = std::min(next, StartShortSound(now, more));
    return next;
  }

  // A stream that holds less than its prebuffer waits for more; when the
  // queue has run out and nothing more has come for a while, what there is
  // is the whole sound. Corking and uncorking (suspend, resume) is Qt's one
  // way to have the server start it; the stream plays nothing yet, so the
  // cork cannot cut into its sound.
  Clock::time_point StartShortSound(Clock::time_point now, bool more) {
    if (streamBytes - static_cast<unsigned long long>(stagedBytes - stagedOffset) >= prebuffer) {
      started = true;
      return Clock::time_point::max();
    }
    if (more || streamBytes == 0 || stagedBytes > 0) {
      waitingSince.reset();
      return Clock::time_point::max();
    }
    if (!waitingSince) waitingSince = now;
    const Clock::time_point due = *waitingSince + std::chrono::milliseconds(ShortSoundWaitMs);
    if (now < due) return due;
    sink->suspend();
    sink->resume();
    started = true;
    return Clock::time_point::max();
  }

  // Copies up to `bytes` of the queue, in order, into our own buffer; false
  // when the queue had nothing more, and then an append wakes the thread.
  bool Stage(qsizetype bytes) {
    std::lock_guard lock(queueMutex);
    if (generation != feedGeneration) return false;
    qsizetype staged = 0;
    for (int i = 0; i < count && staged < bytes; ++i) {
      QueueEntry& e = entries[(first + i) % QueueCapacity];
      if (e.written == e.length) continue;
      const qsizetype n = std::min<qsizetype>(bytes - staged, e.length - e.written);
      std::memcpy(staging.data() + staged, e.data + e.written, static_cast<size_t>(n));
      e.written += static_cast<DWORD>(n);
      staged += n;
      if (e.written == e.length) e.end = streamBytes + static_cast<unsigned long long>(staged);
    }
    stagedBytes = staged;
    stagedOffset = 0;
    streamBytes += static_cast<unsigned long long>(staged);
    hungry = staged < bytes;
    return staged > 0;
  }

  // True once all that was staged is in the sink.
  bool WriteStaged() {
    while (stagedOffset < stagedBytes) {
      if (sink->bytesFree() <= 0) return false;  // also when the stream failed: never write into a dead stream
      const qint64 n = io->write(staging.data() + stagedOffset, stagedBytes - stagedOffset);
      if (n <= 0) return false;
      stagedOffset += n;
    }
    stagedBytes = 0;
    stagedOffset = 0;
    return true;
  }

  // Reports every buffer played.
  void ReportPlayed(Clock::time_point now) {
    // Bytes the sink's stream has played: everything written, less what is
    // still staged or in the server.
    const unsigned long long writtenToSink = streamBytes - static_cast<unsigned long long>(stagedBytes - stagedOffset);
    // Before the server starts the stream, Qt's position means nothing.
    unsigned long long played =
        started ? static_cast<unsigned long long>(sink->processedUSecs()) * bytesPerSecond / 1000000ull : 0;
    // Once the server has taken everything, Qt's position stops short by
    // its latency estimate and never catches up: from then on the sound
    // plays out in real time.
    if (started && sink->bytesFree() >= sink->bufferSize()) {
      if (!dry) {
        dry = true;
        dryAt = now;
        dryPlayed = played;
      }
      const auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - dryAt).count();
      played = std::max(played, dryPlayed + static_cast<unsigned long long>(since) * bytesPerSecond / 1000000ull);
    } else {
      dry = false;
    }
    played = std::min(played, writtenToSink);
    playedBytes = played;
    std::lock_guard lock(queueMutex);
    if (generation != feedGeneration) return;
    while (count > 0) {
      QueueEntry& e = entries[first];
      if (e.written != e.length || e.end > played) break;
      // An empty buffer has end 0: it is played as soon as those before it are.
      Report(handle, e.header);
      first = (first + 1) % QueueCapacity;
      --count;
    }
  }

  // When the next queued buffer will have been played, as far as known.
  Clock::time_point NextEnd(Clock::time_point now) {
    std::lock_guard lock(queueMutex);
    if (generation != feedGeneration) return now;
    if (count == 0 || entries[first].written != entries[first].length) return Clock::time_point::max();
    const unsigned long long end = entries[first].end;
    const unsigned long long left = end > playedBytes ? end - playedBytes : 0;
    return now + std::chrono::microseconds(left * 1000000ull / bytesPerSecond + 1000);
  }

  // Under queueMutex, so that reports leave in queue order from whichever thread.
  void Report(HWAVEOUT h, WAVEHDR* header) {
    Flags(header).fetch_and(~WHDR_INQUEUE);
    Flags(header).fetch_or(WHDR_DONE);
    if (window) PostMessage(window, MM_WOM_DONE, h, reinterpret_cast<LPARAM>(header));
  }

  const HWND window;
  const DWORD bytesPerSecond;
  HWAVEOUT handle = 0;

  std::unique_ptr<QThread> thread;

  std::mutex wakeMutex;
  std::condition_variable wakeCondition;
  bool woken = false;
  std::vector<std::function<void()>> jobs;

  std::mutex queueMutex;
  std::vector<QueueEntry> entries;  // a ring: first, count
  int first = 0;
  int count = 0;
  unsigned long long generation = 0;  // one more after every reset
  bool hungry = false;                // the device found the queue empty with room in the sink

  // The device thread's own.
  bool quit = false;
  std::unique_ptr<QAudioSink> sink;
  QIODevice* io = nullptr;  // the sink's, valid while it is started
  std::vector<char> staging;
  qsizetype stagedBytes = 0;
  qsizetype stagedOffset = 0;
  unsigned long long streamBytes = 0;  // staged since the stream started
  unsigned long long feedGeneration = 0;
  std::chrono::microseconds topUpEvery{0};
  Clock::time_point topUpDue;
  bool shortOfData = false;  // the last top-up emptied the queue
  unsigned long long prebuffer = 0;  // what the server waits for before it starts a stream
  bool started = false;              // the stream has held its prebuffer, or was started by hand
  std::optional<Clock::time_point> waitingSince;
  unsigned long long playedBytes = 0;  // of this stream, at the last wake
  bool dry = false;                    // the server has taken everything written
  Clock::time_point dryAt;
  unsigned long long dryPlayed = 0;
};

// Touched on the program's thread only. Never destroyed: a device left
// open at exit must not be torn down after Qt has gone.
auto& devices = *new std::unordered_map<HWAVEOUT, std::unique_ptr<WaveDevice>>;
HWAVEOUT lastHandle = 0;

WaveDevice* Find(HWAVEOUT handle) {
  auto it = devices.find(handle);
  return it == devices.end() ? nullptr : it->second.get();
}

bool HeaderOk(const WAVEHDR* header, UINT size) { return header && size >= sizeof(WAVEHDR); }

// Qt's pulse backend makes its connection to the server on the thread of
// the first sink that opens, and only that thread's event loop reconnects
// after the server is lost. A device thread ends with its device, so the
// first open happens once here, on the program's thread, whose loop lasts.
// The sink is kept (stopped): destroying one runs the event loop.
void AnchorSoundConnection(const QAudioDevice& device, const QAudioFormat& format) {
  static QAudioSink* anchor = nullptr;
  if (anchor) return;
  anchor = new QAudioSink(device, format);
  anchor->start();
  anchor->stop();
}

}  // namespace

UINT waveOutGetNumDevs() { return static_cast<UINT>(OutputDevices().size()); }

MMRESULT waveOutGetDevCaps(UINT device, WAVEOUTCAPS* caps, UINT size) {
  if (!caps || size == 0) return MMSYSERR_INVALPARAM;
  const QList<QAudioDevice> list = OutputDevices();
  if (list.isEmpty()) return MMSYSERR_NODRIVER;
  if (device >= static_cast<UINT>(list.size())) return MMSYSERR_BADDEVICEID;
  const QAudioDevice& d = list[static_cast<qsizetype>(device)];
  WAVEOUTCAPS result{};
  result.vDriverVersion = 0x0100;
  const QByteArray name = d.description().toUtf8();
  // Cut to the field, never through a UTF-8 sequence.
  qsizetype n = std::min<qsizetype>(name.size(), MAXPNAMELEN - 1);
  if (n < name.size()) {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(result.szPname, name.constData(), static_cast<size_t>(n));
  result.szPname[n] = '\0';
  result.wChannels = static_cast<WORD>(std::clamp(d.maximumChannelCount(), 1, 2));
  std::memcpy(caps, &result, std::min<size_t>(size, sizeof result));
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
  const QList<QAudioDevice> list = OutputDevices();
  if (list.isEmpty()) return MMSYSERR_NODRIVER;
  if (device >= static_cast<UINT>(list.size())) return MMSYSERR_BADDEVICEID;

  QAudioFormat qformat;
  qformat.setSampleRate(static_cast<int>(format->nSamplesPerSec));
  qformat.setChannelCount(format->nChannels);
  qformat.setSampleFormat(QAudioFormat::Int16);
  const QAudioDevice& qdevice = list[static_cast<qsizetype>(device)];
  if (!qdevice.isFormatSupported(qformat)) return WAVERR_BADFORMAT;

  AnchorSoundConnection(qdevice, qformat);
  const HWND window = callbackType == CALLBACK_WINDOW ? static_cast<HWND>(callback) : 0;
  auto wave = std::make_unique<WaveDevice>(window, format->nAvgBytesPerSec);
  const MMRESULT result = wave->Open(qdevice, qformat);
  if (result != MMSYSERR_NOERROR) {
    if (wave->abandoned || !wave->Shutdown()) (void)wave.release();  // its thread is stuck: leave it be
    return result;
  }
  if (devices.size() >= 0xFFFE) {
    if (!wave->Shutdown()) (void)wave.release();
    return MMSYSERR_NOMEM;
  }
  do {
    lastHandle = static_cast<HWAVEOUT>(lastHandle + 1);
  } while (lastHandle == 0 || devices.count(lastHandle));
  wave->SetHandle(lastHandle);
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
  WaveDevice* wave = Find(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (!HeaderOk(header, size)) return MMSYSERR_INVALPARAM;
  const DWORD flags = Flags(header).load();
  if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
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
  WaveDevice* wave = Find(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  wave->Reset(device);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
  auto it = devices.find(device);
  if (it == devices.end()) return MMSYSERR_INVALHANDLE;
  if (it->second->Queued()) return WAVERR_STILLPLAYING;
  std::unique_ptr<WaveDevice> wave = std::move(it->second);
  devices.erase(it);
  if (!wave->Shutdown()) (void)wave.release();  // its thread is stuck in the sound library: leave it be
  return MMSYSERR_NOERROR;
}
