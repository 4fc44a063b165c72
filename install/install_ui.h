#pragma once
// What the installer and uninstaller show: the installing notice and the
// reports of what went wrong.
#include <memory>
#include <string>
#include <vector>

// The installing notice (dialog template 2, no parent), shown and painted at
// once. Destroying the returned object takes the notice down.
class InstallingNotice {
 public:
  virtual ~InstallingNotice() = default;
};
std::unique_ptr<InstallingNotice> ShowInstallingNotice();

// One report per run: each line on standard error, and all of them in one
// message box.
void ReportInstallFailures(const std::string& headline, const std::vector<std::string>& details);

// Something the user should know about an installation that still went
// through: on standard error and in a message box.
void ReportInstallNote(const std::string& text);

// Standard error only: the uninstaller has no window of its own.
void ReportUninstallFailure(const std::string& text);
