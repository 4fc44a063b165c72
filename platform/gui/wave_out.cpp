#include "platform/gui/wave_out.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/gui/messages.h"

// How a device plays: every open device has a thread of its own with its
// own event loop, which owns the QAudioSink and feeds it in push mode from
// the queue every few milliseconds, so that the sound goes on while the
// program's thread is busy. The program's thread and the device thread
// share only the queue, under a mutex that either side holds for a copy of
// a few kilobytes at most; the device thread touches the program's buffers
// only under that mutex, so once a reset has emptied the queue it never
// reads them again.
//
// When a buffer counts as played: its last byte has been handed to the
// sink, and the sink's processed position (the server's read position less
// its latency, which Qt's pulse backend reports) has passed that byte. So
// the report comes after the buffer has reached the loudspeaker's side,
// never while any of it is still only in our queue. When the server's
// buffer has run empty, it has read everything written.

namespace {

// The server's share of the queue: it delays a change that is only queued
// (a typed frequency) by this much beyond the ring, but not a reset, which
// starts a new stream. The feed interval must stay well inside it; fewer
// wake-ups cost less CPU.
constexpr int SinkBufferMs = 80;
constexpr int FeedIntervalMs = 30;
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
    thread = std::make_unique<QThread>();
    context = std::make_unique<QObject>();
    context->moveToThread(thread.get());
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
      timer.reset();
      if (sink) sink->stop();
      sink.reset();
      io = nullptr;
    });
    if (!answered) return false;
    thread->quit();
    if (!thread->wait(DeviceAnswerMs)) return false;
    context.reset();  // its thread has ended; queued wake-ups go with it
    return true;
  }

  bool Queued() {
    std::lock_guard lock(queueMutex);
    return count > 0;
  }

  MMRESULT Append(WAVEHDR* header) {
    {
      std::lock_guard lock(queueMutex);
      if (count == QueueCapacity) return MMSYSERR_NOMEM;
      Flags(header).fetch_and(~WHDR_DONE);
      Flags(header).fetch_or(WHDR_INQUEUE);
      entries[(first + count) % QueueCapacity] =
          QueueEntry{header, header->lpData, header->lpData ? header->dwBufferLength : 0, 0, 0};
      ++count;
    }
    Wake();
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
    QMetaObject::invokeMethod(context.get(), [work = std::move(work), done] {
      work();
      done->release();
    }, Qt::QueuedConnection);
    return done->tryAcquire(1, DeviceAnswerMs);
  }

  void Wake() {
    QObject* c = context.get();
    if (c) QMetaObject::invokeMethod(c, [this] { Feed(); }, Qt::QueuedConnection);
  }

  // On the device thread.
  MMRESULT StartSink(const QAudioDevice& device, const QAudioFormat& format) {
    sink = std::make_unique<QAudioSink>(device, format);
    sink->setBufferSize(static_cast<qsizetype>(bytesPerSecond) * SinkBufferMs / 1000);
    io = sink->start();
    if (!io) {
      sink.reset();
      return MMSYSERR_NODRIVER;
    }
    streamBytes = 0;
    timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [this] { Feed(); });
    timer->start(FeedIntervalMs);
    return MMSYSERR_NOERROR;
  }

  // On the device thread: restart the sink's stream, which drops what the
  // server still holds of the old one.
  void RestartSink() {
    stagedBytes = 0;
    stagedOffset = 0;
    streamBytes = 0;
    if (!sink) return;
    sink->reset();
    io = sink->start();
  }

  // On the device thread, from its timer and after every write or reset.
  void Feed() {
    if (!sink) return;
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
    if (!io) return;

    WriteStaged();
    if (stagedBytes == 0) {
      const qsizetype free = sink->bytesFree();
      if (free > 0) {
        Stage(std::min<qsizetype>(free, StagingBytes));
        WriteStaged();
      }
    }
    ReportPlayed();
  }

  // Copies up to `bytes` of the queue, in order, into our own buffer.
  void Stage(qsizetype bytes) {
    std::lock_guard lock(queueMutex);
    if (generation != feedGeneration) return;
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
  }

  void WriteStaged() {
    while (stagedOffset < stagedBytes) {
      if (sink->bytesFree() <= 0) return;  // also when the stream failed: never write into a dead stream
      const qint64 n = io->write(staging.data() + stagedOffset, stagedBytes - stagedOffset);
      if (n <= 0) return;
      stagedOffset += n;
    }
    stagedBytes = 0;
    stagedOffset = 0;
  }

  void ReportPlayed() {
    // Bytes the sink's stream has played: everything written, less what is
    // still staged or in the server.
    const unsigned long long writtenToSink = streamBytes - static_cast<unsigned long long>(stagedBytes - stagedOffset);
    unsigned long long played =
        static_cast<unsigned long long>(sink->processedUSecs()) * bytesPerSecond / 1000000ull;
    // Once the server's buffer is empty it has taken everything: Qt's
    // position, held back by its latency estimate, never catches up then.
    if (sink->bytesFree() >= sink->bufferSize()) played = writtenToSink;
    played = std::min(played, writtenToSink);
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
  std::unique_ptr<QObject> context;  // lives on the device thread

  std::mutex queueMutex;
  std::vector<QueueEntry> entries;  // a ring: first, count
  int first = 0;
  int count = 0;
  unsigned long long generation = 0;  // one more after every reset

  // The device thread's own.
  std::unique_ptr<QAudioSink> sink;
  std::unique_ptr<QTimer> timer;
  QIODevice* io = nullptr;  // the sink's, valid while it is started
  std::vector<char> staging;
  qsizetype stagedBytes = 0;
  qsizetype stagedOffset = 0;
  unsigned long long streamBytes = 0;  // staged since the stream started
  unsigned long long feedGeneration = 0;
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
