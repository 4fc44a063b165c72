/*
 * Shows the installation notice and reports problems. The installer's reports go to standard error
 * first and then into a message box, so the text is already written while the box waits for an
 * answer.
 */
#include "install/install_ui.h"

#include <cstdio>
#include <string>

#include "platform/gui/dialog.h"
#include "platform/gui/window.h"
#include "qeltone/version.h"
#include "res/resource_ids.h"

namespace {

const std::string Caption = std::string(QelToneName) + " Setup";

class DialogNotice : public InstallingNotice {
 public:
  DialogNotice() : Notice(nullptr, IDD_INSTALLING) {
    // Its result is not needed: without the notice the installation still runs.
    Notice.Create();
  }
  // Reached through the base class's virtual destructor when the caller resets its unique_ptr,
  // which is what takes the dialog down.
  ~DialogNotice() override { Notice.Destroy(); }

 private:
  TDialog Notice;
};

}  // namespace

std::unique_ptr<InstallingNotice> ShowInstallingNotice() { return std::make_unique<DialogNotice>(); }

void ReportInstallFailures(const std::string& headline, const std::vector<std::string>& details) {
  std::string text = headline;
  std::fprintf(stderr, "%s: %s\n", QelToneCommand, headline.c_str());
  for (const std::string& detail : details) {
    std::fprintf(stderr, "%s: %s\n", QelToneCommand, detail.c_str());
    // A headline "A" with details "B" and "C" becomes three lines in a single box, but three
    // separately prefixed lines on standard error.
    text += "\n" + detail;
  }
  MessageBox(0, text.c_str(), Caption.c_str(), MB_OK | MB_ICONERROR);
}

void ReportInstallNote(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", QelToneCommand, text.c_str());
  MessageBox(0, text.c_str(), Caption.c_str(), MB_OK | MB_ICONWARNING);
}

void ReportUninstallFailure(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", QelToneCommand, text.c_str());
}
