#pragma once
// A window that receives a wave-output device's reports, in order, with the
// flags each header had and the time each came.
#include <chrono>
#include <vector>

#include "platform/gui/messages.h"
#include "platform/sound/wave_out.h"

namespace soundtest {

class ReportWindow : public MessageTarget {
 public:
  ReportWindow() : Handle(CreateWindowHandle(*this, false)) {}
  ~ReportWindow() override { DestroyWindowHandle(Handle); }
  ReportWindow(const ReportWindow&) = delete;
  ReportWindow& operator=(const ReportWindow&) = delete;
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == MM_WOM_DONE) {
      auto* header = reinterpret_cast<WAVEHDR*>(lParam);
      Reports.push_back({static_cast<HWAVEOUT>(wParam), header, header->dwFlags, std::chrono::steady_clock::now()});
    }
    return 0;
  }
  struct Report {
    HWAVEOUT Device;
    WAVEHDR* Header;
    DWORD Flags;
    std::chrono::steady_clock::time_point At;
  };
  std::vector<Report> Reports;
  HWND Handle;
};

}  // namespace soundtest
