// Wave output's rules above the backend, on a backend without a server:
// the reports, what a reset and a close do to the queue, a device that
// dies, failures passed to the caller, and the device list's answers.
#include "platform/sound/wave_out.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/gui/messages.h"
#include "tests/support/null_wave_backend.h"
#include "tests/support/report_window.h"

namespace {

using soundtest::NullWaveBackend;
using soundtest::ReportWindow;

constexpr WAVEFORMATEX Mono16{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};

// An open device with `count` buffers written to it.
class WaveOutTest : public ::testing::Test {
 protected:
  void Open() { ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, Window.Handle, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR); }
  MMRESULT Write(WAVEHDR& header) {
    header.lpData = reinterpret_cast<char*>(Samples.data());
    header.dwBufferLength = static_cast<DWORD>(Samples.size() * 2);
    waveOutPrepareHeader(Out, &header, sizeof header);
    return waveOutWrite(Out, &header, sizeof header);
  }
  void WriteAll() {
    for (WAVEHDR& h : Headers) ASSERT_EQ(Write(h), MMSYSERR_NOERROR);
  }
  // The reports since `from`, each for its header in order, each once.
  void ExpectReportedInOrder(std::size_t from, std::size_t count) {
    platform::ProcessMessages();
    ASSERT_EQ(Window.Reports.size(), from + count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(Window.Reports[from + i].Header, &Headers[i]) << i;
      EXPECT_EQ(Window.Reports[from + i].Device, Out);
      EXPECT_TRUE(Window.Reports[from + i].Flags & WHDR_DONE);
      EXPECT_FALSE(Window.Reports[from + i].Flags & WHDR_INQUEUE);
    }
  }
  void CloseAll() {
    for (WAVEHDR& h : Headers) EXPECT_EQ(waveOutUnprepareHeader(Out, &h, sizeof h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
    EXPECT_EQ(Backend.OpenCount(), 0u);
  }

  NullWaveBackend Backend;
  ReportWindow Window;
  HWAVEOUT Out = 0;
  std::vector<std::int16_t> Samples = std::vector<std::int16_t>(512, 7);
  std::vector<WAVEHDR> Headers = std::vector<WAVEHDR>(4);
};

TEST_F(WaveOutTest, ReportsEachBufferOnceInOrderOnlyAfterItPlayed) {
  Open();
  WriteAll();
  platform::ProcessMessages();
  EXPECT_TRUE(Window.Reports.empty());
  for (const WAVEHDR& h : Headers) EXPECT_EQ(h.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
  Backend.Play(1);
  ExpectReportedInOrder(0, 1);
  Backend.Play(4);
  ExpectReportedInOrder(0, 4);
  Backend.Play(4);  // nothing is left to report
  ExpectReportedInOrder(0, 4);
  CloseAll();
}

// A backend's own thread (the sound server's loop) holds its reports until
// it has let go of the lock; a report made meanwhile on another thread sends
// them first, so the order holds.
TEST_F(WaveOutTest, ReportsHeldByTheBackendsThreadGoOutWhenItSendsThemOrBeforeAReset) {
  Open();
  WriteAll();
  auto playOnBackendThread = [&](std::size_t count) {
    std::thread([&] {
      platform::sound::DeferReports();
      Backend.Play(count);
    }).join();
  };
  playOnBackendThread(1);
  platform::ProcessMessages();
  EXPECT_TRUE(Window.Reports.empty());
  platform::sound::SendReports();
  ExpectReportedInOrder(0, 1);

  playOnBackendThread(2);  // the next two wait
  EXPECT_EQ(waveOutReset(Out), MMSYSERR_NOERROR);
  ExpectReportedInOrder(0, 4);
  platform::sound::SendReports();
  ExpectReportedInOrder(0, 4);
  CloseAll();
}

TEST_F(WaveOutTest, QueuedBuffersHoldTheDeviceOpenUntilAResetHandsThemAllBack) {
  Open();
  WAVEHDR unprepared{};
  EXPECT_EQ(waveOutWrite(Out, &unprepared, sizeof unprepared), WAVERR_UNPREPARED);
  EXPECT_EQ(waveOutWrite(Out, &unprepared, sizeof unprepared - 1), MMSYSERR_INVALPARAM);
  WriteAll();
  Backend.Play(1);
  EXPECT_EQ(waveOutWrite(Out, &Headers[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutPrepareHeader(Out, &Headers[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(Out, &Headers[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutClose(Out), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutReset(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(Backend.Resets, 1);
  EXPECT_EQ(Backend.Queued(), 0u);
  for (const WAVEHDR& h : Headers) EXPECT_TRUE(h.dwFlags & WHDR_DONE);  // set before the call returns
  platform::ProcessMessages();
  ASSERT_EQ(Window.Reports.size(), Headers.size());
  for (std::size_t i = 0; i < Headers.size(); ++i) EXPECT_EQ(Window.Reports[i].Header, &Headers[i]);

  // Written again after the reset, a buffer plays as the first of a new sound.
  ASSERT_EQ(Write(Headers[0]), MMSYSERR_NOERROR);
  Backend.Play(1);
  platform::ProcessMessages();
  ASSERT_EQ(Window.Reports.size(), Headers.size() + 1);
  CloseAll();
  EXPECT_EQ(waveOutReset(Out), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveOutTest, ReportsReachACallbackFunctionWithItsInstanceData) {
  struct Seen {
    HWAVEOUT Device = 0;
    UINT Msg = 0;
    DWORD_PTR Instance = 0;
    std::vector<WAVEHDR*> Headers;
  } seen;
  auto proc = [](HWAVEOUT device, UINT msg, DWORD_PTR instance, DWORD_PTR header, DWORD_PTR) {
    auto* s = reinterpret_cast<Seen*>(instance);
    s->Device = device;
    s->Msg = msg;
    s->Instance = instance;
    s->Headers.push_back(reinterpret_cast<WAVEHDR*>(header));
  };
  ASSERT_EQ(waveOutOpen(&Out, 0, &Mono16, reinterpret_cast<DWORD_PTR>(+proc), reinterpret_cast<DWORD_PTR>(&seen),
                        CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  WriteAll();
  Backend.Play(2);
  ASSERT_EQ(seen.Headers.size(), 2u);  // at once, with no message loop
  EXPECT_EQ(seen.Headers[0], &Headers[0]);
  EXPECT_EQ(seen.Headers[1], &Headers[1]);
  EXPECT_EQ(seen.Device, Out);
  EXPECT_EQ(seen.Msg, WOM_DONE);
  EXPECT_EQ(seen.Instance, reinterpret_cast<DWORD_PTR>(&seen));
  waveOutReset(Out);
  EXPECT_EQ(seen.Headers.size(), Headers.size());
  CloseAll();
}

// What the backend says of a device that can no longer play reaches the
// program as the write's result; until then nothing is lost.
TEST_F(WaveOutTest, ADeviceThatDiesHandsEveryBufferBackAndRefusesWritesWithTheReason) {
  const MMRESULT reasons[] = {MMSYSERR_BADDEVICEID, MMSYSERR_NODRIVER, MMSYSERR_ERROR};
  for (MMRESULT why : reasons) {
    SCOPED_TRACE("reason " + std::to_string(why));
    Window.Reports.clear();
    Open();
    WriteAll();
    Backend.Play(1);
    ExpectReportedInOrder(0, 1);
    Backend.Kill(why);
    ExpectReportedInOrder(0, Headers.size());
    EXPECT_EQ(Write(Headers[0]), why);
    EXPECT_FALSE(Headers[0].dwFlags & WHDR_INQUEUE);
    platform::ProcessMessages();
    EXPECT_EQ(Window.Reports.size(), Headers.size()) << "a refused buffer is not reported";
    CloseAll();
  }
}

// A stream that the server ended for a reason not yet known: buffers
// written meanwhile wait with the others and come back with the reason.
TEST_F(WaveOutTest, BuffersWrittenToAStalledDeviceComeBackWithTheOthersOnceItDies) {
  Open();
  ASSERT_EQ(Write(Headers[0]), MMSYSERR_NOERROR);
  ASSERT_EQ(Write(Headers[1]), MMSYSERR_NOERROR);
  Backend.Stall();
  ASSERT_EQ(Write(Headers[2]), MMSYSERR_NOERROR);
  ASSERT_EQ(Write(Headers[3]), MMSYSERR_NOERROR);
  platform::ProcessMessages();
  EXPECT_TRUE(Window.Reports.empty());
  Backend.Kill(MMSYSERR_BADDEVICEID);
  ExpectReportedInOrder(0, Headers.size());
  EXPECT_EQ(Write(Headers[0]), MMSYSERR_BADDEVICEID);
  CloseAll();
}

TEST(WaveOutFailures, OpensAndPreparesThatFailTellTheCallerWhy) {
  struct Case {
    const char* What;
    void (*Plant)(NullWaveBackend&);
    UINT Device;
    MMRESULT Open;
    MMRESULT Prepare;
  };
  const Case cases[] = {
      {"no sound system", [](NullWaveBackend& b) { b.Reachable = false; }, 0, MMSYSERR_NODRIVER, 0},
      {"a server with no outputs", [](NullWaveBackend& b) { b.Outputs.clear(); }, 0, MMSYSERR_NODRIVER, 0},
      {"a server gone", [](NullWaveBackend& b) { b.Answering = false; }, 0, MMSYSERR_NODRIVER, 0},
      {"a number past the list", [](NullWaveBackend&) {}, 1, MMSYSERR_BADDEVICEID, 0},
      {"an output gone", [](NullWaveBackend& b) { b.Outputs[0].Present = false; }, 0, MMSYSERR_BADDEVICEID, 0},
      {"a busy output", [](NullWaveBackend& b) { b.Outputs[0].OpenFailure = MMSYSERR_ERROR; }, 0, MMSYSERR_ERROR, 0},
      {"a prepare refused", [](NullWaveBackend& b) { b.PrepareFailure = MMSYSERR_NOMEM; }, 0, 0, MMSYSERR_NOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    NullWaveBackend backend;
    c.Plant(backend);
    HWAVEOUT out = 0;
    ASSERT_EQ(waveOutOpen(&out, c.Device, &Mono16, 0, 0, CALLBACK_NULL), c.Open);
    if (c.Open != MMSYSERR_NOERROR) {
      EXPECT_EQ(out, 0);
      EXPECT_EQ(backend.OpenCount(), 0u);
      continue;
    }
    std::vector<std::int16_t> samples(64);
    WAVEHDR header{reinterpret_cast<char*>(samples.data()), 128, 0, 0, 0, 0, nullptr, 0};
    EXPECT_EQ(waveOutPrepareHeader(out, &header, sizeof header), c.Prepare);
    EXPECT_EQ(header.dwFlags, 0u) << "a refused prepare leaves the header unprepared";
    EXPECT_EQ(waveOutWrite(out, &header, sizeof header), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  }
}

// The device list tells a server that went away (its list kept, its
// outputs unknown) from an output that did (its number kept).
TEST(WaveOutDevices, TheListTellsAGoneServerFromAGoneOutput) {
  struct Case {
    const char* What;
    void (*Plant)(NullWaveBackend&);
    UINT Device;
    UINT Count;
    MMRESULT Caps;
    MMRESULT Sink;
    bool Gone;
  };
  const Case cases[] = {
      {"the default output", [](NullWaveBackend&) {}, 0, 2, MMSYSERR_NOERROR, MMSYSERR_NOERROR, false},
      {"a number past the list", [](NullWaveBackend&) {}, 2, 2, MMSYSERR_BADDEVICEID, MMSYSERR_BADDEVICEID, false},
      {"an output gone", [](NullWaveBackend& b) { b.Outputs[1].Present = false; }, 1, 2, MMSYSERR_NOERROR,
       MMSYSERR_NOERROR, true},
      {"the server gone", [](NullWaveBackend& b) { b.Answering = false; }, 1, 2, MMSYSERR_NOERROR,
       MMSYSERR_NODRIVER, false},
      {"no server ever", [](NullWaveBackend& b) { b.Reachable = false; }, 0, 0, MMSYSERR_NODRIVER,
       MMSYSERR_NODRIVER, false},
      {"a server with no outputs", [](NullWaveBackend& b) { b.Outputs.clear(); }, 0, 0, MMSYSERR_NODRIVER,
       MMSYSERR_BADDEVICEID, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    NullWaveBackend backend;
    backend.Outputs = {{"first", "First"}, {"second", "Second"}};
    c.Plant(backend);
    EXPECT_EQ(waveOutGetNumDevs(), c.Count);
    WAVEOUTCAPS caps{};
    EXPECT_EQ(waveOutGetDevCaps(c.Device, &caps, sizeof caps), c.Caps);
    platform::WaveOutSink sink;
    EXPECT_EQ(platform::GetWaveOutSink(c.Device, &sink), c.Sink);
    EXPECT_EQ(platform::IsWaveOutDeviceGone(c.Device), c.Gone);
    if (c.Sink == MMSYSERR_NOERROR) {
      EXPECT_EQ(sink.Name, backend.Outputs[c.Device].Name);
      EXPECT_EQ(sink.Present, !c.Gone);
      EXPECT_EQ(sink.Default, c.Device == 0);
    }
  }
}

TEST(WaveOutDevices, ALongDescriptionIsCutToTheFieldBetweenCharacters) {
  NullWaveBackend backend;
  // 30 bytes, then a two-byte character that the 31 bytes of the field would split.
  const std::string description = std::string(30, 'a') + "\xC3\xA9" + "tail";
  backend.Outputs = {{"long", description}};
  WAVEOUTCAPS caps{};
  ASSERT_EQ(waveOutGetDevCaps(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(std::string(caps.szPname), std::string(30, 'a'));
  backend.Outputs = {{"short", "Short"}};
  ASSERT_EQ(waveOutGetDevCaps(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(std::string(caps.szPname), "Short");
}

}  // namespace
