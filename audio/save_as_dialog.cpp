#include "audio/save_as_dialog.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/dos_path.h"
#include "platform/core/paths.h"
#include "res/resource_ids.h"
#include "synth/decimal.h"

namespace {

// The duration box's text as stored and read: its first 18 characters.
constexpr int DurationTextSize = 19;

}  // namespace

std::string ProposedSaveAsPath(const std::string& storedFile, std::string_view stem,
                               std::string_view firstDirectory) {
  // Saved tones belong with the user's files, not in the program's own
  // (hidden) directory, which the current directory is.
  if (storedFile.empty() && !firstDirectory.empty()) {
    std::string path(firstDirectory);
    if (path.back() != '/') path += '/';
    return path + std::string(stem) + ".wav";
  }
  // The directory is kept whole, so it is either empty or ends with its own
  // separator ("\" or "/"): the parts join as they are, and no separator
  // needs adding.
  const platform::PathParts parts = platform::SplitPath(storedFile);
  std::string path = parts.Drive + parts.Dir;
  path += stem;
  path += ".wav";
  return path;
}

const ResponseEntry SaveAsDlg::Entries[] = {
    EvCommand<&SaveAsDlg::CmOk>(IDOK),
};
const ResponseTable SaveAsDlg::Responses{&TDialog::Responses, SaveAsDlg::Entries};

SaveAsDlg::SaveAsDlg(TWindow* parent, std::string_view defaultName, SaveAsSettings settings, std::string& fileName,
                     double& duration)
    : TDialog(parent, IDD_SAVE_AS),
      DefaultName(defaultName),
      Settings(std::move(settings)),
      FileName(fileName),
      Duration(duration) {
  // Neither box has a limit of its own: a POSIX path may be long, and the
  // duration box holds what fits its width.
  FileNameEdit = MakeChild<TEdit>(IDC_SAVE_FILE, 0);
  DurationEdit = MakeChild<TEdit>(IDC_SAVE_DURATION, 0);
  FileName.clear();
  Duration = 1.0;
}

void SaveAsDlg::SetupWindow() {
  TDialog::SetupWindow();
  FileName = ProposedSaveAsPath(Settings.ReadFile(), DefaultName, MusicDirectory());
  FileNameEdit->SetText(FileName.c_str());
  DurationEdit->SetText(Settings.ReadTime().c_str());
}

void SaveAsDlg::CmOk() {
  // The whole name, however long: a name cut short would be another file.
  std::vector<char> name(static_cast<std::size_t>(FileNameEdit->GetTextLen()) + 1);
  FileNameEdit->GetText(name.data(), static_cast<int>(name.size()));
  FileName = name.data();

  char time[DurationTextSize] = {};
  DurationEdit->GetText(time, DurationTextSize);

  // Stored before anything is saved, whatever becomes of the file.
  Settings.Write(FileName, time);
  Duration = ReadDecimal(time);
  TDialog::CmOk();
}
