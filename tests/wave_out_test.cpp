// Wave output's rules above the backend, on a backend without a server:
// the reports, what a reset and a close do to the queue, a device that
// dies, failures passed to the caller, and the device list's answers.
#include "platform/sound/wave_out.h"

#include <gtest/gtest.h>

#include <string>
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
  void Open() { ASSERT_EQ(waveOutOpen(&out, 0, &Mono16, window.handle, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR); }
  MMRESULT Write(WAVEHDR& header) {
    header.lpData = reinterpret_cast<char*>(samples.data());
    header.dwBufferLength = static_cast<DWORD>(samples.size() * 2);
    waveOutPrepareHeader(out, &header, sizeof header);
    return waveOutWrite(out, &header, sizeof header);
  }
  void WriteAll() {
    for (WAVEHDR& h : headers) ASSERT_EQ(Write(h), MMSYSERR_NOERROR);
  }
  // The reports since `from`, each for its header in order, each once.
  void ExpectReportedInOrder(std::size_t from, std::size_t count) {
    platform::ProcessMessages();
    ASSERT_EQ(window.reports.size(), from + count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(window.reports[from + i].header, &headers[i]) << i;
      EXPECT_EQ(window.reports[from + i].device, out);
      EXPECT_TRUE(window.reports[from + i].flags & WHDR_DONE);
      EXPECT_FALSE(window.reports[from + i].flags & WHDR_INQUEUE);
    }
  }
  void CloseAll() {
    for (WAVEHDR& h : headers) EXPECT_EQ(waveOutUnprepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(backend.OpenCount(), 0u);
  }

  NullWaveBackend backend;
  ReportWindow window;
  HWAVEOUT out = 0;
  std::vector<std::int16_t> samples = std::vector<std::int16_t>(512, 7);
  std::vector<WAVEHDR> headers = std::vector<WAVEHDR>(4);
};

TEST_F(WaveOutTest, ReportsEachBufferOnceInOrderOnlyAfterItPlayed) {
  Open();
  WriteAll();
  platform::ProcessMessages();
  EXPECT_TRUE(window.reports.empty());
  for (const WAVEHDR& h : headers) EXPECT_EQ(h.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
  backend.Play(1);
  ExpectReportedInOrder(0, 1);
  backend.Play(4);
  ExpectReportedInOrder(0, 4);
  backend.Play(4);  // nothing is left to report
  ExpectReportedInOrder(0, 4);
  CloseAll();
}

TEST_F(WaveOutTest, QueuedBuffersHoldTheDeviceOpenUntilAResetHandsThemAllBack) {
  Open();
  WAVEHDR unprepared{};
  EXPECT_EQ(waveOutWrite(out, &unprepared, sizeof unprepared), WAVERR_UNPREPARED);
  EXPECT_EQ(waveOutWrite(out, &unprepared, sizeof unprepared - 1), MMSYSERR_INVALPARAM);
  WriteAll();
  backend.Play(1);
  EXPECT_EQ(waveOutWrite(out, &headers[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutPrepareHeader(out, &headers[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(out, &headers[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  EXPECT_EQ(backend.resets, 1);
  EXPECT_EQ(backend.Queued(), 0u);
  for (const WAVEHDR& h : headers) EXPECT_TRUE(h.dwFlags & WHDR_DONE);  // set before the call returns
  platform::ProcessMessages();
  ASSERT_EQ(window.reports.size(), headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) EXPECT_EQ(window.reports[i].header, &headers[i]);

  // Written again after the reset, a buffer plays as the first of a new sound.
  ASSERT_EQ(Write(headers[0]), MMSYSERR_NOERROR);
  backend.Play(1);
  platform::ProcessMessages();
  ASSERT_EQ(window.reports.size(), headers.size() + 1);
  CloseAll();
  EXPECT_EQ(waveOutReset(out), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveOutTest, ReportsReachACallbackFunctionWithItsInstanceData) {
  struct Seen {
    HWAVEOUT device = 0;
    UINT msg = 0;
    DWORD_PTR instance = 0;
    std::vector<WAVEHDR*> headers;
  } seen;
  auto proc = [](HWAVEOUT device, UINT msg, DWORD_PTR instance, DWORD_PTR header, DWORD_PTR) {
    auto* s = reinterpret_cast<Seen*>(instance);
    s->device = device;
    s->msg = msg;
    s->instance = instance;
    s->headers.push_back(reinterpret_cast<WAVEHDR*>(header));
  };
  ASSERT_EQ(waveOutOpen(&out, 0, &Mono16, reinterpret_cast<DWORD_PTR>(+proc), reinterpret_cast<DWORD_PTR>(&seen),
                        CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  WriteAll();
  backend.Play(2);
  ASSERT_EQ(seen.headers.size(), 2u);  // at once, with no message loop
  EXPECT_EQ(seen.headers[0], &headers[0]);
  EXPECT_EQ(seen.headers[1], &headers[1]);
  EXPECT_EQ(seen.device, out);
  EXPECT_EQ(seen.msg, WOM_DONE);
  EXPECT_EQ(seen.instance, reinterpret_cast<DWORD_PTR>(&seen));
  waveOutReset(out);
  EXPECT_EQ(seen.headers.size(), headers.size());
  CloseAll();
}

// What the backend says of a device that can no longer play reaches the
// program as the write's result; until then nothing is lost.
TEST_F(WaveOutTest, ADeviceThatDiesHandsEveryBufferBackAndRefusesWritesWithTheReason) {
  const MMRESULT reasons[] = {MMSYSERR_BADDEVICEID, MMSYSERR_NODRIVER, MMSYSERR_ERROR};
  for (MMRESULT why : reasons) {
    SCOPED_TRACE("reason " + std::to_string(why));
    window.reports.clear();
    Open();
    WriteAll();
    backend.Play(1);
    ExpectReportedInOrder(0, 1);
    backend.Kill(why);
    ExpectReportedInOrder(0, headers.size());
    EXPECT_EQ(Write(headers[0]), why);
    EXPECT_FALSE(headers[0].dwFlags & WHDR_INQUEUE);
    platform::ProcessMessages();
    EXPECT_EQ(window.reports.size(), headers.size()) << "a refused buffer is not reported";
    CloseAll();
  }
}

// A stream that the server ended for a reason not yet known: buffers
// written meanwhile wait with the others and come back with the reason.
TEST_F(WaveOutTest, BuffersWrittenToAStalledDeviceComeBackWithTheOthersOnceItDies) {
  Open();
  ASSERT_EQ(Write(headers[0]), MMSYSERR_NOERROR);
  ASSERT_EQ(Write(headers[1]), MMSYSERR_NOERROR);
  backend.Stall();
  ASSERT_EQ(Write(headers[2]), MMSYSERR_NOERROR);
  ASSERT_EQ(Write(headers[3]), MMSYSERR_NOERROR);
  platform::ProcessMessages();
  EXPECT_TRUE(window.reports.empty());
  backend.Kill(MMSYSERR_BADDEVICEID);
  ExpectReportedInOrder(0, headers.size());
  EXPECT_EQ(Write(headers[0]), MMSYSERR_BADDEVICEID);
  CloseAll();
}

TEST(WaveOutFailures, OpensAndPreparesThatFailTellTheCallerWhy) {
  struct Case {
    const char* what;
    void (*plant)(NullWaveBackend&);
    UINT device;
    MMRESULT open;
    MMRESULT prepare;
  };
  const Case cases[] = {
      {"no sound system", [](NullWaveBackend& b) { b.reachable = false; }, 0, MMSYSERR_NODRIVER, 0},
      {"a server with no outputs", [](NullWaveBackend& b) { b.outputs.clear(); }, 0, MMSYSERR_NODRIVER, 0},
      {"a server gone", [](NullWaveBackend& b) { b.answering = false; }, 0, MMSYSERR_NODRIVER, 0},
      {"a number past the list", [](NullWaveBackend&) {}, 1, MMSYSERR_BADDEVICEID, 0},
      {"an output gone", [](NullWaveBackend& b) { b.outputs[0].Present = false; }, 0, MMSYSERR_BADDEVICEID, 0},
      {"a busy output", [](NullWaveBackend& b) { b.outputs[0].OpenFailure = MMSYSERR_ERROR; }, 0, MMSYSERR_ERROR, 0},
      {"a prepare refused", [](NullWaveBackend& b) { b.prepareFailure = MMSYSERR_NOMEM; }, 0, 0, MMSYSERR_NOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NullWaveBackend backend;
    c.plant(backend);
    HWAVEOUT out = 0;
    ASSERT_EQ(waveOutOpen(&out, c.device, &Mono16, 0, 0, CALLBACK_NULL), c.open);
    if (c.open != MMSYSERR_NOERROR) {
      EXPECT_EQ(out, 0);
      EXPECT_EQ(backend.OpenCount(), 0u);
      continue;
    }
    std::vector<std::int16_t> samples(64);
    WAVEHDR header{reinterpret_cast<char*>(samples.data()), 128, 0, 0, 0, 0, nullptr, 0};
    EXPECT_EQ(waveOutPrepareHeader(out, &header, sizeof header), c.prepare);
    EXPECT_EQ(header.dwFlags, 0u) << "a refused prepare leaves the header unprepared";
    EXPECT_EQ(waveOutWrite(out, &header, sizeof header), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  }
}

// The device list tells a server that went away (its list kept, its
// outputs unknown) from an output that did (its number kept).
TEST(WaveOutDevices, TheListTellsAGoneServerFromAGoneOutput) {
  struct Case {
    const char* what;
    void (*plant)(NullWaveBackend&);
    UINT device;
    UINT count;
    MMRESULT caps;
    MMRESULT sink;
    bool gone;
  };
  const Case cases[] = {
      {"the default output", [](NullWaveBackend&) {}, 0, 2, MMSYSERR_NOERROR, MMSYSERR_NOERROR, false},
      {"a number past the list", [](NullWaveBackend&) {}, 2, 2, MMSYSERR_BADDEVICEID, MMSYSERR_BADDEVICEID, false},
      {"an output gone", [](NullWaveBackend& b) { b.outputs[1].Present = false; }, 1, 2, MMSYSERR_NOERROR,
       MMSYSERR_NOERROR, true},
      {"the server gone", [](NullWaveBackend& b) { b.answering = false; }, 1, 2, MMSYSERR_NOERROR,
       MMSYSERR_NODRIVER, false},
      {"no server ever", [](NullWaveBackend& b) { b.reachable = false; }, 0, 0, MMSYSERR_NODRIVER,
       MMSYSERR_NODRIVER, false},
      {"a server with no outputs", [](NullWaveBackend& b) { b.outputs.clear(); }, 0, 0, MMSYSERR_NODRIVER,
       MMSYSERR_BADDEVICEID, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NullWaveBackend backend;
    backend.outputs = {{"first", "First"}, {"second", "Second"}};
    c.plant(backend);
    EXPECT_EQ(waveOutGetNumDevs(), c.count);
    WAVEOUTCAPS caps{};
    EXPECT_EQ(waveOutGetDevCaps(c.device, &caps, sizeof caps), c.caps);
    platform::WaveOutSink sink;
    EXPECT_EQ(platform::GetWaveOutSink(c.device, &sink), c.sink);
    EXPECT_EQ(platform::IsWaveOutDeviceGone(c.device), c.gone);
    if (c.sink == MMSYSERR_NOERROR) {
      EXPECT_EQ(sink.Name, backend.outputs[c.device].Name);
      EXPECT_EQ(sink.Present, !c.gone);
      EXPECT_EQ(sink.Default, c.device == 0);
    }
  }
}

TEST(WaveOutDevices, ALongDescriptionIsCutToTheFieldBetweenCharacters) {
  NullWaveBackend backend;
  // 30 bytes, then a two-byte character that the 31 bytes of the field would split.
  const std::string description = std::string(30, 'a') + "\xC3\xA9" + "tail";
  backend.outputs = {{"long", description}};
  WAVEOUTCAPS caps{};
  ASSERT_EQ(waveOutGetDevCaps(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(std::string(caps.szPname), std::string(30, 'a'));
  backend.outputs = {{"short", "Short"}};
  ASSERT_EQ(waveOutGetDevCaps(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(std::string(caps.szPname), "Short");
}

}  // namespace
