#include "install/install_ui.h"

#include <cstdio>

#include "platform/gui/dialog.h"
#include "platform/gui/window.h"
#include "res/resource_ids.h"

namespace {

constexpr const char* Caption = "Qel Tone Generator Setup";

class DialogNotice : public InstallingNotice {
 public:
  DialogNotice() : Notice(nullptr, IDD_INSTALLING) {
    // Its result is not needed: without the notice the installation still runs.
    Notice.Create();
  }
  ~DialogNotice() override { Notice.Destroy(); }

 private:
  TDialog Notice;
};

}  // namespace

std::unique_ptr<InstallingNotice> ShowInstallingNotice() { return std::make_unique<DialogNotice>(); }

void ReportInstallFailures(const std::string& headline, const std::vector<std::string>& details) {
  std::string text = headline;
  std::fprintf(stderr, "qeltoner: %s\n", headline.c_str());
  for (const std::string& detail : details) {
    std::fprintf(stderr, "qeltoner: %s\n", detail.c_str());
    text += "\n" + detail;
  }
  MessageBox(0, text.c_str(), Caption, MB_OK | MB_ICONERROR);
}

void ReportInstallNote(const std::string& text) {
  std::fprintf(stderr, "qeltoner: %s\n", text.c_str());
  MessageBox(0, text.c_str(), Caption, MB_OK | MB_ICONWARNING);
}

void ReportUninstallFailure(const std::string& text) {
  std::fprintf(stderr, "qeltoner: %s\n", text.c_str());
}
