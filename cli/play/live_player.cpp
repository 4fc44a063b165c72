#include "cli/play/live_player.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A block is 8192 frames at 44100 Hz (186 ms), and as long at the other
// rates: twice the tone dialog's, since each report wakes the device's
// thread and the player, and nothing here needs a quicker refill (a stop
// resets at once). Four of them: the device keeps about 270 ms with the
// server, and the rest covers a slow turn of the loop.
constexpr int BlockFramesAt44100 = 8192;
constexpr int RingBuffers = 4;
// With sound queued and no report for this long, the server has stopped
// playing it although it is still connected (frozen).
constexpr int SilentLimitMs = 15000;
// A reset hands every buffer back at once; this is only the bound.
constexpr int ResetBoundMs = 2000;
// While the server is away, how often to try the output again.
constexpr int TryAgainMs = 250;

// On the device thread: the header goes through the pipe to the player's
// loop. One pointer is less than PIPE_BUF, so the write is whole, and the
// pipe holds far more than the ring, so it never blocks.
void Done(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR header, DWORD_PTR) {
  if (msg != WOM_DONE) return;
  const int fd = static_cast<int>(instance);
  while (write(fd, &header, sizeof header) < 0 && errno == EINTR) {
  }
}

class Pipe {
 public:
  Pipe() {
    if (pipe2(Fds, O_CLOEXEC | O_NONBLOCK) != 0) Fds[0] = Fds[1] = -1;
  }
  ~Pipe() {
    for (int fd : Fds)
      if (fd >= 0) close(fd);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool Ok() const { return Fds[0] >= 0; }
  int Read() const { return Fds[0]; }
  int Write() const { return Fds[1]; }

 private:
  int Fds[2];
};

// Whether a stop signal has come; reads every one waiting.
bool StopArrived(int stopFd) {
  bool stop = false;
  signalfd_siginfo info;
  while (stopFd >= 0 && read(stopFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) stop = true;
  return stop;
}

enum class Ending { Played, Stopped, Lost, Unanswered };

struct Buffer {
  WAVEHDR Header{};
  std::vector<std::uint8_t> Data;
};

class Ring {
 public:
  Ring(int blockFrames, int frameBytes, const FrameFill& fill, int doneFd)
      : BlockFrames(blockFrames), FrameBytes(frameBytes), Fill(fill), DoneFd(doneFd), Buffers(RingBuffers) {
    for (std::size_t i = 0; i < Buffers.size(); ++i) {
      Buffers[i].Data.resize(static_cast<std::size_t>(blockFrames) * static_cast<std::size_t>(frameBytes));
      Buffers[i].Header.dwUser = i;
    }
  }

  // Fills and queues every buffer, then refills each as it comes back,
  // until the signal has played to its end, a stop signal comes, or the
  // device stops taking buffers (Refusal() says why) or playing them.
  Ending Play(HWAVEOUT device, int stopFd) {
    Device = device;
    Refused = MMSYSERR_NOERROR;
    for (Buffer& b : Buffers)
      if (!Queue(b)) return Ending::Lost;
    while (Queued > 0) {
      pollfd fds[2] = {{DoneFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      const int ready = poll(fds, stopFd >= 0 ? 2 : 1, SilentLimitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return Ending::Unanswered;
      if (StopArrived(stopFd)) return Ending::Stopped;
      if (!TakeReports(true)) return Ending::Lost;
    }
    return Ending::Played;
  }

  // Every buffer back from the device, a reset first if some are still
  // queued (it fades out what plays); false when they did not come back.
  bool Release() {
    if (Queued > 0) waveOutReset(Device);
    const auto deadline = Clock::now() + std::chrono::milliseconds(ResetBoundMs);
    TakeReports(false);
    while (Queued > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{DoneFd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      TakeReports(false);
    }
    return true;
  }

  MMRESULT Refusal() const { return Refused; }

 private:
  // Takes the reports waiting in the pipe and, with `refill`, queues each
  // buffer again with the next frames. False when the device refuses one.
  bool TakeReports(bool refill) {
    DWORD_PTR address;
    while (read(DoneFd, &address, sizeof address) == static_cast<ssize_t>(sizeof address)) {
      auto* header = reinterpret_cast<WAVEHDR*>(address);
      Buffer& b = Buffers.at(header->dwUser);
      if (&b.Header != header) continue;
      --Queued;
      waveOutUnprepareHeader(Device, header, sizeof(WAVEHDR));
      if (refill && !Queue(b)) return false;
    }
    return true;
  }

  // After the signal's end, one block of silence: PipeWire's graph plays a
  // stream's last part of a quantum only as it reads on, and a stream
  // closed at the report of its last buffer loses that part. Once the
  // silence is reported played, the signal has played whole.
  bool Queue(Buffer& b) {
    int frames = Ended ? 0 : Fill(b.Data.data(), BlockFrames);
    if (frames < BlockFrames) Ended = true;
    if (frames <= 0) {
      if (Padded) return true;
      Padded = true;
      std::fill(b.Data.begin(), b.Data.end(), std::uint8_t{0});
      frames = BlockFrames;
    }
    WAVEHDR& h = b.Header;
    h.lpData = reinterpret_cast<char*>(b.Data.data());
    h.dwBufferLength = static_cast<DWORD>(frames * FrameBytes);
    h.dwFlags = 0;
    waveOutPrepareHeader(Device, &h, sizeof h);
    Refused = waveOutWrite(Device, &h, sizeof h);
    if (Refused != MMSYSERR_NOERROR) {
      waveOutUnprepareHeader(Device, &h, sizeof h);
      return false;
    }
    ++Queued;
    return true;
  }

  const int BlockFrames;
  const int FrameBytes;
  const FrameFill& Fill;
  const int DoneFd;
  std::vector<Buffer> Buffers;
  HWAVEOUT Device = 0;
  MMRESULT Refused = MMSYSERR_NOERROR;
  int Queued = 0;
  bool Ended = false;
  bool Padded = false;
};

std::string Named(const Output& output) { return "the output '" + output.Sink.Description + "'"; }
std::string Gone(const Output& output) { return Named(output) + " is no longer there"; }

MMRESULT Open(const Output& output, const LiveFormat& format, int doneFd, HWAVEOUT* device) {
  const WORD blockAlign = static_cast<WORD>(2 * format.Channels);
  const WAVEFORMATEX waveFormat{WAVE_FORMAT_PCM,
                                static_cast<WORD>(format.Channels),
                                static_cast<DWORD>(format.Rate),
                                static_cast<DWORD>(format.Rate) * blockAlign,
                                blockAlign,
                                16,
                                0};
  return waveOutOpen(device, output.Device, &waveFormat, reinterpret_cast<DWORD_PTR>(&Done),
                     static_cast<DWORD_PTR>(doneFd), CALLBACK_FUNCTION);
}

std::string CannotOpen(MMRESULT why, const Output& output) {
  if (why == WAVERR_BADFORMAT) return Named(output) + " cannot play this format";
  if (why == MMSYSERR_BADDEVICEID) return Gone(output);
  return NoServer;
}

// After the server went away: the same output is opened again once the
// server is back with it, as the window program does, within the window
// the layer gives a server to return. Value: false when a stop signal
// came first.
platform::ResultOf<bool> Reopen(const Output& output, const LiveFormat& format, int doneFd, int stopFd,
                                const Notice& notice, HWAVEOUT* device) {
  notice("the sound server went away: waiting for it to come back");
  const auto deadline = Clock::now() + platform::ServerReturnWindow;
  for (;;) {
    pollfd p{stopFd, POLLIN, 0};
    if (poll(&p, stopFd >= 0 ? 1 : 0, TryAgainMs) > 0 && StopArrived(stopFd)) return {};
    const MMRESULT opened = Open(output, format, doneFd, device);
    if (opened == MMSYSERR_NOERROR) {
      notice("the sound server is back: playing on");
      platform::ResultOf<bool> result;
      result.Value = true;
      return result;
    }
    // An output still missing once the server answers counts as gone only
    // at the end of the window.
    if (Clock::now() >= deadline)
      return {platform::Result::Failure(opened == MMSYSERR_BADDEVICEID ? Gone(output)
                                                                       : "the sound server did not come back")};
  }
}

}  // namespace

int WatchStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

platform::Result PlayLive(const Output& output, const LiveFormat& format, const FrameFill& fill, int stopFd,
                          const Notice& notice) {
  Pipe done;
  if (!done.Ok()) return platform::Result::Failure(std::string("cannot make a pipe: ") + std::strerror(errno));
  HWAVEOUT device = 0;
  const MMRESULT opened = Open(output, format, done.Write(), &device);
  if (opened != MMSYSERR_NOERROR) return platform::Result::Failure(CannotOpen(opened, output));

  const int blockFrames = static_cast<int>(static_cast<long long>(BlockFramesAt44100) * format.Rate / 44100);
  Ring ring(blockFrames, 2 * format.Channels, fill, done.Read());
  for (;;) {
    const Ending ending = ring.Play(device, stopFd);
    const bool back = ring.Release();
    waveOutClose(device);
    if (!back) return platform::Result::Failure(Named(output) + " stopped playing");
    if (ending == Ending::Played || ending == Ending::Stopped) return {};
    if (ending == Ending::Unanswered) return platform::Result::Failure("the sound server stopped answering");
    if (ring.Refusal() == MMSYSERR_BADDEVICEID) return platform::Result::Failure(Gone(output));
    if (ring.Refusal() != MMSYSERR_NODRIVER) return platform::Result::Failure(Named(output) + " stopped playing");
    const auto again = Reopen(output, format, done.Write(), stopFd, notice, &device);
    if (!again.Ok) return again;
    if (!again.Value) return {};
  }
}
