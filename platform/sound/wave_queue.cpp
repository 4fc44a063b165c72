#include "platform/sound/wave_queue.h"

#include <mutex>
#include <vector>

namespace platform::sound {

namespace {

struct WindowReport {
  ReportTarget Target;
  WAVEHDR* Header;
};

// Held while reports are posted, so that they go in the order made.
std::mutex reportsGuard;
std::vector<WindowReport>& waiting = *new std::vector<WindowReport>;  // never destroyed: the backend's thread may outlive exit
thread_local bool deferring = false;

void Post(const ReportTarget& target, WAVEHDR* header) {
  target.Poster(target.Window, MM_WOM_DONE, target.Handle, reinterpret_cast<LPARAM>(header));
}

// With reportsGuard held.
void PostWaiting() {
  for (const WindowReport& r : waiting) Post(r.Target, r.Header);
  waiting.clear();
}

}  // namespace

void DeferReports() { deferring = true; }

void SendReports() {
  std::lock_guard lock(reportsGuard);
  PostWaiting();
}

MMRESULT WaveQueue::Append(WAVEHDR* header) {
  // While it is not yet clear why the device stopped, the buffer waits with
  // the others, and comes back with them and the reason.
  if (State == Failed) return Failure;
  HeaderFlags(header).fetch_and(~WHDR_DONE);
  HeaderFlags(header).fetch_or(WHDR_INQUEUE);
  Buffers.push_back(QueuedBuffer{header, header->lpData, header->lpData ? header->dwBufferLength : 0});
  return MMSYSERR_NOERROR;
}

void WaveQueue::Report(WAVEHDR* header) const {
  HeaderFlags(header).fetch_and(~WHDR_INQUEUE);
  HeaderFlags(header).fetch_or(WHDR_DONE);
  if (Target.Proc) {
    Target.Proc(Target.Handle, WOM_DONE, Target.Instance, reinterpret_cast<DWORD_PTR>(header), 0);
    return;
  }
  if (!Target.Window || !Target.Poster) return;
  std::lock_guard lock(reportsGuard);
  if (deferring) {
    waiting.push_back({Target, header});
    return;
  }
  PostWaiting();
  Post(Target, header);
}

void WaveQueue::HandBack() {
  for (const QueuedBuffer& b : Buffers) Report(b.Header);
  Buffers.clear();
  Unwritten = 0;
}

void WaveQueue::ReportPlayed(unsigned long long played) {
  while (Unwritten > 0 && Buffers.front().End <= played) {
    Report(Buffers.front().Header);
    Buffers.pop_front();
    --Unwritten;
  }
}

void WaveQueue::Fail(MMRESULT why) {
  State = Failed;
  Failure = why;
  HandBack();
}

}  // namespace platform::sound
