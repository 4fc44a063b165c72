#include "platform/sound/wave_queue.h"

namespace platform::sound {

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
  } else if (Target.Window && Target.Poster) {
    Target.Poster(Target.Window, MM_WOM_DONE, Target.Handle, reinterpret_cast<LPARAM>(header));
  }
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
