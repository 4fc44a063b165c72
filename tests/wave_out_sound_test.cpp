// The wave-output device against the real test sound server: what it lists,
// what it refuses, and that what is written is what the sink plays.
#include "platform/sound/wave_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/messages.h"
#include "tests/support/report_window.h"
#include "tests/support/sound_recorder.h"

namespace {

using soundtest::FindSamples;
using soundtest::MatchingRun;
using soundtest::NotFound;
using soundtest::ReportWindow;
using soundtest::SoundRecorder;

constexpr WAVEFORMATEX Mono16{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};

std::string DeviceName(UINT device) {
  WAVEOUTCAPS caps{};
  if (waveOutGetDevCaps(device, &caps, sizeof caps) != MMSYSERR_NOERROR) return "?";
  return caps.szPname;
}

// The recording holds every sample written, in one unbroken run.
void ExpectRecordedWhole(SoundRecorder& recorder, const std::vector<std::int16_t>& all) {
  const auto recorded = recorder.Stop();
  const std::size_t at = FindSamples(recorded, all);
  ASSERT_NE(at, NotFound);
  EXPECT_EQ(MatchingRun(recorded, at, all), all.size());
}

// Buffers whose samples never repeat within the test, so that a repeated,
// lost or reordered stretch shows in the recording.
std::vector<std::int16_t> Ramp(std::size_t n, int seed) {
  std::vector<std::int16_t> v(n);
  std::uint32_t x = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  for (auto& s : v) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<std::int16_t>((x >> 16) | 1);  // never 0, so silence cannot pass for it
  }
  return v;
}

TEST(WaveOut, ListsTheDefaultFirstAndNamesDevicesByTheirCutDescription) {
  const UINT before = waveOutGetNumDevs();
  ASSERT_GE(before, 1u);
  EXPECT_EQ(DeviceName(0), "Test-Sink");
  const std::string longName = "A-description-far-longer-than-thirty-one-characters";
  const int module = soundtest::LoadModule(
      {"module-null-sink", "sink_name=long_sink", "sink_properties=device.description=" + longName});
  ASSERT_GE(module, 0);
  bool listed = false;
  for (int i = 0; i < 100 && !listed; ++i) {
    platform::ProcessMessages(20);
    listed = waveOutGetNumDevs() == before + 1;
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(DeviceName(0), "Test-Sink");
  bool found = false;
  for (UINT d = 1; d < waveOutGetNumDevs(); ++d) found = found || DeviceName(d) == longName.substr(0, 31);
  EXPECT_TRUE(found);
  soundtest::UnloadModule(module);
}

TEST(WaveOut, RefusesWhatItCannotDo) {
  HWAVEOUT out = 0;
  EXPECT_EQ(waveOutOpen(&out, 999, &Mono16, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  WAVEFORMATEX eightBit{WAVE_FORMAT_PCM, 1, 44100, 44100, 1, 8, 0};
  EXPECT_EQ(waveOutOpen(&out, 0, &eightBit, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
  WAVEOUTCAPS caps{};
  EXPECT_EQ(waveOutGetDevCaps(999, &caps, sizeof caps), MMSYSERR_BADDEVICEID);

  ASSERT_EQ(waveOutOpen(&out, 0, &Mono16, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::vector<std::int16_t> data(44100);
  WAVEHDR header{};
  header.lpData = reinterpret_cast<char*>(data.data());
  header.dwBufferLength = static_cast<DWORD>(data.size() * 2);
  EXPECT_EQ(waveOutWrite(out, &header, sizeof header), WAVERR_UNPREPARED);
  EXPECT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  EXPECT_TRUE(header.dwFlags & WHDR_DONE);
  EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutReset(out), MMSYSERR_INVALHANDLE);
}

TEST(WaveOut, PlaysBuffersInOrderWithoutGapsAndReportsEachOnceAfterItPlayed) {
  ReportWindow window;
  SoundRecorder recorder;
  ASSERT_TRUE(recorder.WaitReady());
  HWAVEOUT out = 0;
  ASSERT_EQ(waveOutOpen(&out, 0, &Mono16, window.Handle, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);

  // Uneven lengths, one of them not a whole number of sink periods.
  const std::vector<std::size_t> lengths{4096, 1000, 8192, 333, 4096};
  std::vector<std::vector<std::int16_t>> buffers;
  std::vector<std::int16_t> all;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    buffers.push_back(Ramp(lengths[i], static_cast<int>(i)));
    all.insert(all.end(), buffers.back().begin(), buffers.back().end());
  }
  std::vector<WAVEHDR> headers(lengths.size());
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < headers.size(); ++i) {
    headers[i].lpData = reinterpret_cast<char*>(buffers[i].data());
    headers[i].dwBufferLength = static_cast<DWORD>(lengths[i] * 2);
    waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR));
    ASSERT_EQ(waveOutWrite(out, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  for (int i = 0; i < 200 && window.Reports.size() < headers.size(); ++i) platform::ProcessMessages(10);
  platform::ProcessMessages(200);
  ASSERT_EQ(window.Reports.size(), headers.size());
  double playedMs = 0;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(window.Reports[i].Header, &headers[i]);
    EXPECT_EQ(window.Reports[i].Device, out);
    EXPECT_TRUE(window.Reports[i].Flags & WHDR_DONE);
    EXPECT_FALSE(window.Reports[i].Flags & WHDR_INQUEUE);
    playedMs += lengths[i] * 1000.0 / 44100;
    // Never before it can have played; the sink's buffer is the only slack.
    const double reportedMs = std::chrono::duration<double, std::milli>(window.Reports[i].At - start).count();
    EXPECT_GE(reportedMs, playedMs - 60) << "buffer " << i;
  }
  for (auto& h : headers) waveOutUnprepareHeader(out, &h, sizeof h);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  ExpectRecordedWhole(recorder, all);
}

// A program without windows: the reports come to a function, on the
// device's thread, with the instance data given at the open.
struct FunctionReports {
  std::mutex Lock;
  std::condition_variable Came;
  std::vector<WAVEHDR*> Headers;
  std::vector<DWORD> Flags;
  bool OnOtherThread = true;
  std::thread::id Program = std::this_thread::get_id();
  HWAVEOUT Device = 0;
  UINT Other = 0;  // reports that were not WOM_DONE from that device

  static void Report(HWAVEOUT device, UINT msg, DWORD_PTR instance, DWORD_PTR header, DWORD_PTR) {
    auto* self = reinterpret_cast<FunctionReports*>(instance);
    std::lock_guard lock(self->Lock);
    if (msg != WOM_DONE || device != self->Device) ++self->Other;
    auto* h = reinterpret_cast<WAVEHDR*>(header);
    self->Headers.push_back(h);
    self->Flags.push_back(h->dwFlags);
    self->OnOtherThread = self->OnOtherThread && std::this_thread::get_id() != self->Program;
    self->Came.notify_all();
  }
};

TEST(WaveOut, ReportsToACallbackFunctionOnTheDeviceThread) {
  SoundRecorder recorder;
  ASSERT_TRUE(recorder.WaitReady());
  FunctionReports reports;
  HWAVEOUT out = 0;
  EXPECT_EQ(waveOutOpen(&out, 0, &Mono16, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
  {
    std::lock_guard lock(reports.Lock);  // the device's handle is known before its first report
    ASSERT_EQ(waveOutOpen(&out, 0, &Mono16, reinterpret_cast<DWORD_PTR>(&FunctionReports::Report),
                          reinterpret_cast<DWORD_PTR>(&reports), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    reports.Device = out;
  }
  std::vector<std::vector<std::int16_t>> buffers;
  std::vector<std::int16_t> all;
  std::vector<WAVEHDR> headers(4);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    buffers.push_back(Ramp(3000, 40 + static_cast<int>(i)));
    all.insert(all.end(), buffers.back().begin(), buffers.back().end());
    headers[i].lpData = reinterpret_cast<char*>(buffers[i].data());
    headers[i].dwBufferLength = 3000 * 2;
    waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR));
    ASSERT_EQ(waveOutWrite(out, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  {
    std::unique_lock lock(reports.Lock);
    // No message loop runs: the reports come all the same.
    EXPECT_TRUE(reports.Came.wait_for(lock, std::chrono::seconds(5), [&] { return reports.Headers.size() == 4; }));
    ASSERT_EQ(reports.Headers.size(), headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
      EXPECT_EQ(reports.Headers[i], &headers[i]);
      EXPECT_TRUE(reports.Flags[i] & WHDR_DONE);
    }
    EXPECT_EQ(reports.Other, 0u);
    EXPECT_TRUE(reports.OnOtherThread);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the monitor's recording lags the sink
  for (auto& h : headers) waveOutUnprepareHeader(out, &h, sizeof h);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  ExpectRecordedWhole(recorder, all);
}

// The reset returns at once with every buffer handed back; what the
// server still held fades out within a few milliseconds.
TEST(WaveOut, ResetSilencesAtOnceAndHandsEveryQueuedBufferBackInOrder) {
  ReportWindow window;
  SoundRecorder recorder;
  ASSERT_TRUE(recorder.WaitReady());
  HWAVEOUT out = 0;
  ASSERT_EQ(waveOutOpen(&out, 0, &Mono16, window.Handle, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<std::vector<std::int16_t>> buffers;
  std::vector<WAVEHDR> headers(6);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    buffers.push_back(Ramp(8192, 10 + static_cast<int>(i)));  // 186 ms each
    headers[i].lpData = reinterpret_cast<char*>(buffers[i].data());
    headers[i].dwBufferLength = 8192 * 2;
    waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR));
    waveOutWrite(out, &headers[i], sizeof(WAVEHDR));
  }
  platform::ProcessMessages(300);
  const std::size_t reportedBefore = window.Reports.size();
  EXPECT_LE(reportedBefore, 2u);
  const std::size_t resetAt = recorder.RecordedSamples();
  EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  for (auto& h : headers) EXPECT_TRUE(h.dwFlags & WHDR_DONE);
  platform::ProcessMessages();
  ASSERT_EQ(window.Reports.size(), headers.size());  // every one, each once
  for (std::size_t i = 0; i < headers.size(); ++i) EXPECT_EQ(window.Reports[i].Header, &headers[i]);

  // What is written after the reset plays at once, from its first sample.
  const auto after = Ramp(4096, 99);
  WAVEHDR next{};
  next.lpData = const_cast<char*>(reinterpret_cast<const char*>(after.data()));
  next.dwBufferLength = 4096 * 2;
  waveOutPrepareHeader(out, &next, sizeof next);
  waveOutWrite(out, &next, sizeof next);
  platform::ProcessMessages(400);
  ASSERT_EQ(window.Reports.size(), headers.size() + 1);
  waveOutUnprepareHeader(out, &next, sizeof next);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);

  const auto recorded = recorder.Stop();
  std::vector<std::int16_t> first(buffers[0]);
  const std::size_t start = FindSamples(recorded, first);
  ASSERT_NE(start, NotFound);
  std::vector<std::int16_t> queued;
  for (auto& b : buffers) queued.insert(queued.end(), b.begin(), b.end());
  const std::size_t cut = start + MatchingRun(recorded, start, queued);
  const std::size_t resumed = FindSamples(recorded, after, cut);
  ASSERT_NE(resumed, NotFound);
  EXPECT_EQ(MatchingRun(recorded, resumed, after), after.size());
  EXPECT_TRUE(soundtest::FadesToSilence(recorded, cut, resumed, queued, cut - start))
      << "between the fade and the new sound";
  EXPECT_LT(cut - start, 3 * 8192u) << "the old sound went on after the reset";
  std::printf("reset: cut %+.1f ms from the recorder's position at the call; new sound %.1f ms after the cut\n",
              (static_cast<double>(cut) - static_cast<double>(resetAt)) * 1000 / 44100,
              (resumed - cut) * 1000.0 / 44100);
}

// Sounds of odd lengths, none a whole number of 512 samples or of any
// quantum: each must play whole, its last part with no silence before it
// (PipeWire holds a partial tail until the stream drains), and a sound
// written after a reset must play whole from its first sample, with
// nothing but the old sound's fade and silence at the cut. Forty rounds, so that it is not luck.
TEST(WaveOut, FiniteSoundsOfAnyLengthPlayWholeAndASoundAfterAResetStartsWithoutAnInsertedQuantum) {
  const unsigned seed = std::random_device{}();
  std::printf("lengths from seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> length(300, 7000);
  std::uniform_int_distribution<int> cutAfterMs(20, 120);

  ReportWindow window;
  SoundRecorder recorder;
  ASSERT_TRUE(recorder.WaitReady());
  HWAVEOUT out = 0;
  ASSERT_EQ(waveOutOpen(&out, 0, &Mono16, window.Handle, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  struct Round {
    std::vector<std::int16_t> Finite;  // played to its end
    std::vector<std::int16_t> Cut;     // reset while it plays
    std::vector<std::int16_t> After;   // written right after the reset, played to its end
  };
  constexpr int Rounds = 40;
  std::vector<Round> rounds;
  auto play = [&](const std::vector<std::vector<std::int16_t>*>& parts) {
    std::vector<WAVEHDR> headers(parts.size());
    const std::size_t before = window.Reports.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      headers[i].lpData = reinterpret_cast<char*>(parts[i]->data());
      headers[i].dwBufferLength = static_cast<DWORD>(parts[i]->size() * 2);
      waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR));
      EXPECT_EQ(waveOutWrite(out, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Reports of these headers only: the reset's report of the one before may come among them.
    auto reported = [&] {
      std::size_t n = 0;
      for (std::size_t i = before; i < window.Reports.size(); ++i) {
        n += window.Reports[i].Header >= headers.data() && window.Reports[i].Header < headers.data() + headers.size();
      }
      return n;
    };
    for (int i = 0; i < 300 && reported() < parts.size(); ++i) platform::ProcessMessages(5);
    EXPECT_EQ(reported(), parts.size()) << "not reported within 1.5 s";
    if (reported() < parts.size()) {
      waveOutReset(out);  // hands them back before the headers go
      platform::ProcessMessages(0);
    }
    for (auto& h : headers) waveOutUnprepareHeader(out, &h, sizeof h);
  };
  for (int r = 0; r < Rounds; ++r) {
    Round round{Ramp(length(random), 1000 + 3 * r), Ramp(8192, 1001 + 3 * r), Ramp(length(random), 1002 + 3 * r)};
    rounds.push_back(round);
    Round& k = rounds.back();
    play({&k.Finite});
    // The reset comes while the long sound plays; the short one is
    // written at once after it, as a Refresh does.
    std::vector<WAVEHDR> cutHeader(1);
    cutHeader[0].lpData = reinterpret_cast<char*>(k.Cut.data());
    cutHeader[0].dwBufferLength = static_cast<DWORD>(k.Cut.size() * 2);
    waveOutPrepareHeader(out, &cutHeader[0], sizeof(WAVEHDR));
    waveOutWrite(out, &cutHeader[0], sizeof(WAVEHDR));
    platform::ProcessMessages(cutAfterMs(random));
    waveOutReset(out);
    waveOutUnprepareHeader(out, &cutHeader[0], sizeof(WAVEHDR));
    play({&k.After});
  }
  platform::ProcessMessages(300);  // the last sound reaches the recording
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  const auto recorded = recorder.Stop();

  std::size_t from = 0;
  for (int r = 0; r < Rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    const Round& k = rounds[static_cast<std::size_t>(r)];
    const std::size_t at = FindSamples(recorded, k.Finite, from);
    ASSERT_NE(at, NotFound);
    EXPECT_EQ(MatchingRun(recorded, at, k.Finite), k.Finite.size()) << "of " << k.Finite.size() << " samples";
    // The reset may come before any of the long sound was heard.
    const std::size_t cutAt = FindSamples(recorded, k.Cut, at + k.Finite.size(), 64);
    const std::size_t cut = cutAt == NotFound ? at + k.Finite.size() : cutAt + MatchingRun(recorded, cutAt, k.Cut);
    const std::size_t resumed = FindSamples(recorded, k.After, cut);
    ASSERT_NE(resumed, NotFound);
    EXPECT_EQ(MatchingRun(recorded, resumed, k.After), k.After.size()) << "of " << k.After.size() << " samples";
    EXPECT_TRUE(soundtest::FadesToSilence(recorded, cut, resumed, k.Cut, cutAt == NotFound ? 0 : cut - cutAt))
        << "between the fade and the new sound";
    from = resumed + k.After.size();
  }
}

}  // namespace
