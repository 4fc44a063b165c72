#pragma once
// Wave output without a sound server: a backend whose outputs are what the
// test lists, whose streams play only when the test says, and whose
// failures come where the test plants them. It takes the place of the sound
// server for as long as it exists, so that the rules above the backend and
// the streamer's answers to a failing device are tested on their own.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sound/wave_backend.h"

namespace soundtest {

class NullWaveBackend final : public platform::sound::WaveBackend {
 public:
  struct Sink {
    std::string Name;
    std::string Description;
    bool Present = true;
    MMRESULT OpenFailure = MMSYSERR_NOERROR;  // an open of this output fails so while set
  };

  NullWaveBackend() { platform::sound::UseWaveBackend(this); }
  ~NullWaveBackend() override { platform::sound::UseWaveBackend(nullptr); }
  NullWaveBackend(const NullWaveBackend&) = delete;
  NullWaveBackend& operator=(const NullWaveBackend&) = delete;

  // The server as the test has it: its outputs in device-number order (the
  // first the default), whether it answers (the list stays when it goes),
  // and whether there is a sound system at all.
  std::vector<Sink> outputs{{"null_sink", "Null-Sink"}};
  bool answering = true;
  bool reachable = true;
  // Prepares fail with this while it is set.
  MMRESULT prepareFailure = MMSYSERR_NOERROR;
  // What the backend was asked: the devices to open (whether they did),
  // how often a stream was fed, and the resets.
  std::vector<UINT> asked;
  int feeds = 0;
  int resets = 0;

  // The first `count` buffers queued on every open device have played.
  void Play(std::size_t count) {
    std::lock_guard lock(mutex);
    for (Stream* s : streams) {
      auto& buffers = s->Queue.Buffers;
      if (buffers.empty()) continue;
      s->Queue.ReportPlayed(buffers[std::min(count, buffers.size()) - 1].End);
    }
  }
  // Every open device stops playing, as one whose output went away does
  // before the reason is known: what is written meanwhile waits.
  void Stall() {
    std::lock_guard lock(mutex);
    for (Stream* s : streams) s->Queue.Stall();
  }
  // Every open device dies: its buffers come back, and writes are refused
  // with `why`.
  void Kill(MMRESULT why) {
    std::lock_guard lock(mutex);
    for (Stream* s : streams) s->Queue.Fail(why);
  }
  std::size_t Queued() {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (Stream* s : streams) n += s->Queue.Buffers.size();
    return n;
  }
  std::size_t OpenCount() {
    std::lock_guard lock(mutex);
    return streams.size();
  }

  void Lock() override { mutex.lock(); }
  void Unlock() override { mutex.unlock(); }

  bool Output(UINT device, platform::sound::WaveOutputState* state) override {
    if (!reachable) return false;
    std::lock_guard lock(mutex);
    *state = platform::sound::WaveOutputState{};
    state->Count = static_cast<UINT>(outputs.size());
    state->Answering = answering;
    state->Known = device < outputs.size();
    if (state->Known) {
      const Sink& o = outputs[device];
      state->Name = o.Name;
      state->Description = o.Description;
      state->Present = o.Present;
      state->Default = o.Present && device == 0;
    }
    return true;
  }
  void WatchOutputs(platform::WaveOutDevicesProc, DWORD_PTR, bool) override {}
  void SetIdentity(const std::string&, const std::string&, const std::string&, const std::string&) override {}
  void SetTitle(const std::string&) override {}

  MMRESULT Open(UINT device, const WAVEFORMATEX&, const platform::sound::ReportTarget& target,
                std::unique_ptr<platform::sound::WaveStream>* stream) override {
    asked.push_back(device);
    if (!reachable || outputs.empty() || !answering) return MMSYSERR_NODRIVER;
    if (device >= outputs.size() || !outputs[device].Present) return MMSYSERR_BADDEVICEID;
    if (outputs[device].OpenFailure != MMSYSERR_NOERROR) return outputs[device].OpenFailure;
    auto s = std::make_unique<Stream>(*this, target);
    std::lock_guard lock(mutex);
    streams.push_back(s.get());
    *stream = std::move(s);
    return MMSYSERR_NOERROR;
  }
  void Close(std::unique_ptr<platform::sound::WaveStream> stream) override { std::erase(streams, stream.get()); }

 private:
  // Takes every buffer whole as soon as it is written; plays nothing until
  // Play.
  class Stream final : public platform::sound::WaveStream {
   public:
    Stream(NullWaveBackend& backend, const platform::sound::ReportTarget& target)
        : WaveStream(target), owner(backend) {}
    MMRESULT Prepare(WAVEHDR*) override { return owner.prepareFailure; }
    void Fed() override {
      ++owner.feeds;
      if (Queue.Dead()) return;
      for (; !Queue.AllWritten(); ++Queue.Unwritten) {
        platform::sound::QueuedBuffer& b = Queue.Buffers[Queue.Unwritten];
        b.Start = written;
        b.Written = b.Length;
        written += b.Length;
        b.End = written;
      }
    }
    void Reset() override {
      ++owner.resets;
      written = 0;
    }

   private:
    NullWaveBackend& owner;
    unsigned long long written = 0;
  };

  std::mutex mutex;
  std::vector<Stream*> streams;
};

}  // namespace soundtest
