#include "audio/save_as_dialog.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/dos_path.h"
#include "platform/core/paths.h"
#include "qeltone/version.h"
#include "res/resource_ids.h"
#include "synth/decimal.h"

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

std::string ProposedFolder(const std::string& proposal, std::string_view firstDirectory) {
  const std::size_t slash = proposal.rfind('/');
  if (!proposal.empty() && proposal.front() == '/' && slash != std::string::npos)
    return slash == 0 ? "/" : proposal.substr(0, slash);
  return std::string(firstDirectory);
}

std::string ResolveSaveAsName(const std::string& typed, const std::string& folder) {
  if (typed.empty() || typed.front() == '/' || folder.empty()) return typed;
  return folder.back() == '/' ? folder + typed : folder + "/" + typed;
}

namespace {

constexpr const char* Caption = QelToneName;

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
}

// A regular file (or a link to one) would be replaced; a device or a pipe
// is written in place and a folder refused by the writer, so only a file
// is worth the question.
bool IsExistingFile(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

const ResponseEntry SaveAsDlg::Entries[] = {
    EvCommand<&SaveAsDlg::CmOk>(IDOK),
};
const ResponseTable SaveAsDlg::Responses{&TDialog::Responses, SaveAsDlg::Entries};

SaveAsDlg::SaveAsDlg(TWindow* parent, std::string_view defaultName, SaveAsSettings settings, std::string& fileName,
                     double& duration, const SaveAsRetry* retry)
    : TDialog(parent, IDD_SAVE_AS),
      DefaultName(defaultName),
      Settings(std::move(settings)),
      FileName(fileName),
      Duration(duration),
      Typed(retry ? *retry : SaveAsRetry{}),
      Retrying(retry != nullptr) {
  // Neither box has a limit of its own: a POSIX path may be long, and the
  // duration box holds what fits its width.
  FileNameEdit = MakeChild<TEdit>(IDC_SAVE_FILE, 0);
  DurationEdit = MakeChild<TEdit>(IDC_SAVE_DURATION, 0);
  FileName.clear();
  Duration = 1.0;
}

void SaveAsDlg::SetupWindow() {
  TDialog::SetupWindow();
  if (Retrying) {
    FileName = Typed.TypedName;
  } else {
    const std::string music = MusicDirectory();
    FileName = ProposedSaveAsPath(Settings.ReadFile(), DefaultName, music);
    Typed.Folder = ProposedFolder(FileName, music);
  }
  FileNameEdit->SetText(FileName.c_str());
  DurationEdit->SetText(Settings.ReadTime().c_str());
}

void SaveAsDlg::CmOk() {
  // The whole name, however long: a name cut short would be another file.
  std::vector<char> name(static_cast<std::size_t>(FileNameEdit->GetTextLen()) + 1);
  FileNameEdit->GetText(name.data(), static_cast<int>(name.size()));
  const std::string typed = name.data();

  std::vector<char> box(Settings.TimeLength + 1);
  DurationEdit->GetText(box.data(), static_cast<int>(box.size()));
  const std::string time = box.data();
  const double seconds = ReadDecimal(time);
  // A file of no samples is no tone: the user has typed something else
  // than a length ("abc" reads as 0).
  if (!(seconds > 0)) {
    MessageBox(HWindow, "The duration must be a number of seconds greater than 0, such as 1 or 2.5.", Caption,
               MB_OK | MB_ICONWARNING);
    ::SetFocus(DurationEdit->HWindow);
    return;
  }
  const std::string path = ResolveSaveAsName(typed, Typed.Folder);
  if (IsExistingFile(path)) {
    const std::string question = "A file named \"" + FileNameOf(path) + "\" already exists in " + FolderOf(path) +
                                 ".\n\nDo you want to replace it? Its sound will be overwritten.";
    if (MessageBox(HWindow, question.c_str(), Caption, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
      ::SetFocus(FileNameEdit->HWindow);
      return;
    }
  }
  FileName = path;
  Typed.TypedName = typed;
  // Stored before anything is saved, whatever becomes of the file.
  Settings.Write(FileName, time);
  Duration = seconds;
  TDialog::CmOk();
}
