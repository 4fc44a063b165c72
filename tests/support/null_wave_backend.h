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
  std::vector<Sink> Outputs{{"null_sink", "Null-Sink"}};
  bool Answering = true;
  bool Reachable = true;
  // Prepares fail with this while it is set.
  MMRESULT PrepareFailure = MMSYSERR_NOERROR;
  // What the backend was asked: the devices to open (whether they did),
  // how often a stream was fed, and the resets.
  std::vector<UINT> Asked;
  int Feeds = 0;
  int Resets = 0;

  // The first `count` buffers queued on every open device have played.
  void Play(std::size_t count) {
    std::lock_guard lock(Mutex);
    for (Stream* s : Streams) {
      auto& buffers = s->Queue.Buffers;
      if (buffers.empty()) continue;
      s->Queue.ReportPlayed(buffers[std::min(count, buffers.size()) - 1].End);
    }
  }
  // Every open device stops playing, as one whose output went away does
  // before the reason is known: what is written meanwhile waits.
  void Stall() {
    std::lock_guard lock(Mutex);
    for (Stream* s : Streams) s->Queue.Stall();
  }
  // Every open device dies: its buffers come back, and writes are refused
  // with `why`.
  void Kill(MMRESULT why) {
    std::lock_guard lock(Mutex);
    for (Stream* s : Streams) s->Queue.Fail(why);
  }
  std::size_t Queued() {
    std::lock_guard lock(Mutex);
    std::size_t n = 0;
    for (Stream* s : Streams) n += s->Queue.Buffers.size();
    return n;
  }
  std::size_t OpenCount() {
    std::lock_guard lock(Mutex);
    return Streams.size();
  }

  void Lock() override { Mutex.lock(); }
  void Unlock() override { Mutex.unlock(); }

  bool Output(UINT device, platform::sound::WaveOutputState* state) override {
    if (!Reachable) return false;
    std::lock_guard lock(Mutex);
    *state = platform::sound::WaveOutputState{};
    state->Count = static_cast<UINT>(Outputs.size());
    state->Answering = Answering;
    state->Known = device < Outputs.size();
    if (state->Known) {
      const Sink& o = Outputs[device];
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
    Asked.push_back(device);
    if (!Reachable || Outputs.empty() || !Answering) return MMSYSERR_NODRIVER;
    if (device >= Outputs.size() || !Outputs[device].Present) return MMSYSERR_BADDEVICEID;
    if (Outputs[device].OpenFailure != MMSYSERR_NOERROR) return Outputs[device].OpenFailure;
    auto s = std::make_unique<Stream>(*this, target);
    std::lock_guard lock(Mutex);
    Streams.push_back(s.get());
    *stream = std::move(s);
    return MMSYSERR_NOERROR;
  }
  void Close(std::unique_ptr<platform::sound::WaveStream> stream) override { std::erase(Streams, stream.get()); }

 private:
  // Takes every buffer whole as soon as it is written; plays nothing until
  // Play.
  class Stream final : public platform::sound::WaveStream {
   public:
    Stream(NullWaveBackend& backend, const platform::sound::ReportTarget& target)
        : WaveStream(target), Owner(backend) {}
    MMRESULT Prepare(WAVEHDR*) override { return Owner.PrepareFailure; }
    void Fed() override {
      ++Owner.Feeds;
      if (Queue.Dead()) return;
      for (; !Queue.AllWritten(); ++Queue.Unwritten) {
        platform::sound::QueuedBuffer& b = Queue.Buffers[Queue.Unwritten];
        b.Start = Written;
        b.Written = b.Length;
        Written += b.Length;
        b.End = Written;
      }
    }
    void Reset() override {
      ++Owner.Resets;
      Written = 0;
    }

   private:
    NullWaveBackend& Owner;
    unsigned long long Written = 0;
  };

  std::mutex Mutex;
  std::vector<Stream*> Streams;
};

}  // namespace soundtest
